#pragma once

#include "run/run.h"

namespace quorvane {

/// The most board files one run censors.
inline constexpr int kMaxBoards = 100;

/// Censors the message base of the board whose main directory is the current one: the message
/// path from STATUS.DAT, the *.BRD files of that directory listed into QUORVANE.XXX, read back
/// (at most 100) and erased, then every word's pass over every listed board. A missing or empty
/// STATUS.DAT is the early end "I'm Bailing!".
Outcome RunBoardMode(Run& run);

/// The fifth string field of the STATUS.DAT open as the message file: the message path. Each
/// field is a length byte and 79 bytes of which the first ones are the text; only the first
/// five are read. A missing length byte or one above 79 fails with 5 "Illegal function call".
std::string ReadMessagePath(Files& files);

/// The listing of a message directory: the regular files whose names end in ".BRD" (any case)
/// after at least one character, do not begin with a dot and hold no control character, one a
/// line with CR LF, in the order given.
std::string BoardListing(const std::vector<DirectoryEntry>& entries);

/// The message path made ready to join with a board name: a non-empty path that does not end
/// in "\", "/" or ":" gets a "\".
std::string JoinablePath(std::string path);

}  // namespace quorvane
