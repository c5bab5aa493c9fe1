#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "run/board_plan.h"
#include "run/report.h"
#include "run/run.h"
#include "runtime/failure.h"
#include "runtime/files.h"

namespace quorvane {

// A file's turn, the same stages in board mode and in single-file mode: OpenAtTurn, then the
// file's length, PlanBoard of AtTurn, CensorFile, and Report::FileDone of the outcome.

/// Opens the file of a turn as the message file, creating nothing: the board listed at host
/// `path` by that exact name (as root, one of several names only when `owner` owns it), or,
/// with no path, the file that `name` names by the program's name rules, kVanished when none
/// does. Its failures report `where`.
BoardOpen OpenAtTurn(Files& files, const std::string& name, const std::string* path,
                     const std::optional<uint32_t>& owner, const Where& where = Where::current());

/// The files a run has censored: a later name of one (a link) is censored as it stands then,
/// not from a record of how it stood before.
using FileIdentities = std::set<std::pair<uint64_t, uint64_t>>;

/// The message file at its turn, `length` bytes long, as its plan needs it. With `censored`,
/// also which file it is, entered there; without (a file that has no scan to play back and is
/// the run's only one), that is not asked.
BoardAtTurn AtTurn(Files& files, int64_t length, FileIdentities* censored);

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
