#pragma once

#include "run/report.h"
#include "run/run.h"

namespace quorvane {

/// Censors the message base of the board whose main directory is the current one: the message
/// path from STATUS.DAT, the *.BRD files of that directory listed in memory (every one of
/// them), then every word's pass over every listed board, each opened by the exact name it was
/// listed under and never created: one that vanished meanwhile is passed as empty, with a
/// warning. A missing or empty STATUS.DAT is the early end "I'm Bailing!"; nothing is created
/// or erased. The display and the totals go to `report`.
Outcome RunBoardMode(RunServices& run, const RunSettings& settings, const WordList& words,
                     Report& report);

/// The fifth string field of the STATUS.DAT open as the message file: the message path. Each
/// field is a length byte and 79 bytes of which the first ones are the text; only the first
/// five are read. A missing length byte or one above 79 fails with 5 "Illegal function call".
/// A fifth field cut short by the end of the file is taken as far as it goes, and sets
/// `*cut_short` when given. With `diagnostics`, a failure is explained there: which field and
/// what was wrong with it.
std::string ReadMessagePath(Files& files, bool* cut_short = nullptr,
                            Diagnostics* diagnostics = nullptr);

/// A board of the message directory's listing: a regular file (or a link to one) whose name
/// ends in ".BRD" (any case) after at least one character and does not begin with a dot,
/// whatever other bytes the name holds.
bool IsBoardName(const DirectoryEntry& entry);

/// The message path made ready to join with a board name: a non-empty path that does not end
/// in "\", "/" or ":" gets a "\".
std::string JoinablePath(std::string path);

}  // namespace quorvane
