// What the run holds for its whole length: the services it stands on, the word list and the
// three counters of the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/place_filter.h"
#include "runtime/console.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quorvane {

/// The file numbers the run uses.
inline constexpr int kMessageFile = 1;
inline constexpr int kWordListFile = 2;

struct RunTotals {
  int64_t bytes_analysed = 0;
  int64_t board_files = 0;
  int64_t words_replaced = 0;
};

/// Up to 20 words of 3 or more characters, upper-cased, in file order.
struct WordList {
  std::vector<std::string> words;
};

/// How the censor run ended, short of a failure.
enum class Outcome {
  kSummary,   // the summary was printed
  kEarlyEnd,  // one of the program's own checks ended the run
};

/// How the word lists are read (--max-words, --utf8-words, --except).
struct WordListOptions {
  size_t max_words = 20;
  bool utf8 = false;                  // UTF-8 lines are taken as code page 437
  std::optional<std::string> except;  // the list of exception words, named as NAME is
};

class JournalWriter;
class PlaceList;

struct Run {
  Files& files;
  Console& console;
  WordList word_list;
  RunTotals totals;
  /// The run's lines on stderr: warnings, and the explanation of a failure.
  Diagnostics& diagnostics;
  /// The percentage fields while a file is censored (--progress=none leaves them out).
  bool progress_fields = true;
  JournalWriter* journal = nullptr;  // every replacement is recorded here before it is made
  bool dry_run = false;              // the files are a dry run's: no change reaches the host
  std::string board_name = {};       // the file being censored, as the run shows it
  int jobs = 1;                      // threads that censor boards: 1 is the run itself, alone
  bool as_root = false;              // the run has root's rights
  bool as_root_asked = false;        // --as-root: root's rights kept, whoever can write the base
  /// As root: the owner of the message directory, which a board of several names must have to
  /// be written.
  std::optional<uint32_t> board_owner = {};
  WordListOptions word_list_options = {};
  PlaceFilter filter = {};              // -w, --except: the places that may be replaced
  PlaceList* place_list = nullptr;      // --list: told of every place replaced
};

}  // namespace quorvane
