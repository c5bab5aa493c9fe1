// Taking a run back from its journal: the original bytes put back, last replacement first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "runtime/console.h"

namespace quorvane {

/// Exit status of an undo that left places as they were.
inline constexpr int kExitPlacesLeft = 3;

/// One replacement of the journal.
struct JournalPlace {
  std::string path;    // the board's host path
  int64_t offset = 0;  // 0-based
  std::string before;  // the bytes it overwrote
  std::string after;   // the bytes it wrote, as long as `before`
  size_t line = 0;     // 1-based line of the journal
};

struct Journal {
  bool dry_run = false;
  std::vector<JournalPlace> places;  // in the order the run made them
};

/// The journal in `text`. A torn last line (and a last line that is no JSON) is left out: by
/// write-ahead its bytes never reached a board. Returns nothing with `error` set ("line N:
/// ...") when the text is not a journal: bad JSON before the last line, a wrong header, a line
/// with fields missing or wrong.
std::optional<Journal> ReadJournal(std::string_view text, std::string* error);

/// Takes back the run of the journal `name`; with `dry_run` only says what it would restore.
/// Prints "Restored N of M places in K files" to `out`; each place left alone is reported on
/// `err`, after it. Returns 0 when every place is restored, kExitPlacesLeft when some were left, and
/// kExitUsageError when the journal cannot be read or is none (nothing touched then).
int RunUndo(const std::string& name, bool dry_run, FileSystem& file_system, ByteSink& out,
            ByteSink& err);

}  // namespace quorvane
