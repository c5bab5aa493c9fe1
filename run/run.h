// What a censor run is given, each passed as what it is: the services it stands on, the
// settings its options make, and the word list. None of them changes from board to board.
#pragma once

#include <cstdint>
#include <memory>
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

/// The three figures of the summary.
struct RunTotals {
  int64_t bytes_analysed = 0;
  int64_t board_files = 0;
  int64_t words_replaced = 0;
};

/// Up to 20 words of 3 or more characters, upper-cased, in file order, and where they may be
/// replaced.
class EngineWords;

struct WordList {
  std::vector<std::string> words;
  PlaceFilter filter = {};  // -w, --except: the places that may be replaced
  /// The list made ready for the engine by the first file that needs it, kept for the files
  /// after it (CensorFile, on the run's own thread).
  mutable std::shared_ptr<const EngineWords> engine_words = nullptr;
};

/// How the censor run ended, short of a failure.
enum class Outcome {
  kSummary,   // the summary was printed
  kEarlyEnd,  // one of the program's own checks ended the run
};

/// The words QUORVANE.TXT gives without --max-words.
inline constexpr size_t kDefaultMaxWords = 20;

/// How the word lists are read (--max-words, --utf8-words, --except).
struct WordListOptions {
  size_t max_words = kDefaultMaxWords;
  bool utf8 = false;                  // UTF-8 lines are taken as code page 437
  std::optional<std::string> except;  // the list of exception words, named as NAME is
};

class JournalWriter;
class PlaceList;

/// What the run stands on and writes to.
struct RunServices {
  Files& files;
  Console& console;
  /// The run's lines on stderr: warnings, and the explanation of a failure.
  Diagnostics& diagnostics;
  JournalWriter* journal = nullptr;  // every replacement is recorded here before it is made
  PlaceList* place_list = nullptr;   // --list: told of every place replaced
};

/// What the options make of the run, fixed for its whole length.
struct RunSettings {
  /// The percentage fields while a file is censored (--progress=none leaves them out).
  bool progress_fields = true;
  bool dry_run = false;        // the files are a dry run's: no change reaches the host
  int jobs = 1;                // threads that censor boards: 1 is the run itself, alone
  bool as_root = false;        // the run has root's rights
  bool as_root_asked = false;  // --as-root: root's rights kept, whoever can write the base
  bool whole_words = false;    // -w
  WordListOptions word_list_options = {};
};

}  // namespace quorvane
