#pragma once

#include "run/run.h"

namespace quorvane {

inline constexpr size_t kMaxWords = 20;

/// Loads QUORVANE.TXT into `list.words`: one word per line, upper-cased, nothing trimmed, a
/// UTF-8 byte-order mark at the very start dropped; reading stops at the first line shorter
/// than 3 characters, at the end of the file, or after the 20th word (--max-words), with a
/// warning when lines that hold something are left out that way. A UTF-8 line gets a warning,
/// or with --utf8-words is read as code page 437; one it cannot be ends the run early. A missing list, or one of 2 bytes or less,
/// has no contents: the bell, two lines, and kEarlyEnd. Nothing is created or erased.
Outcome LoadWordList(RunServices& run, const WordListOptions& options, WordList& list);

/// With --except, loads its file into `filter.exceptions` as QUORVANE.TXT is read, but for
/// any number of words. A file that cannot be opened fails as NAME's open does.
Outcome LoadExceptions(RunServices& run, const WordListOptions& options, PlaceFilter& filter);

}  // namespace quorvane
