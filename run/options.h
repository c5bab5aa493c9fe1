// The command line: GNU-style options before the command tail.
//
//   quorvane [OPTION]... [--] [NAME...]
//
// Options are read up to the first argument that is not one ("-" alone is none) or up to
// "--"; what follows is the command tail, as it always was. Short options cluster ("-nC DIR",
// "-j4"); a long option's argument follows "=" or comes as the next argument; a long option may
// be shortened to any prefix that names only it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/usage.h"

namespace quorvane {

/// Exit status of a command line that cannot be run: an unknown option, a missing or bad
/// argument, options that do not go together, a directory that cannot be entered.
inline constexpr int kExitUsageError = 2;

/// The most words --max-words takes.
inline constexpr size_t kMaxMaxWords = 1000000;

enum class ProgressMode { kBar, kNone };

struct Options {
  /// --help or --version: the first of them ends the reading, and nothing else is done.
  UsageRequest request = UsageRequest::kNone;
  /// -C / --directory, in the order given: each is entered from the one before.
  std::vector<std::string> directories;
  bool dry_run = false;                 // -n / --dry-run
  std::optional<std::string> journal;   // --journal: a file, or a directory to make one in
  std::optional<std::string> undo;      // --undo: the journal of the run to take back
  int jobs = 0;                         // -j / --jobs: 0 is the number of online cores
  ProgressMode progress = ProgressMode::kBar;  // --progress
  bool as_root = false;  // --as-root: started as root, stays root on a base of another user
  bool whole_words = false;             // -w / --whole-words
  std::optional<std::string> except;    // --except: a list of words whose places are left
  std::optional<size_t> max_words;      // --max-words: words taken from QUORVANE.TXT (20)
  bool list = false;                    // --list: a line per place replaced, not the display
  bool utf8_words = false;              // --utf8-words: UTF-8 lines taken as code page 437
  /// The command tail's words: empty for board mode, else joined by blanks they name a file.
  std::vector<std::string> operands;
};

/// What a command line asks for: the options, or the one line that says why it cannot be run
/// (without "quorvane: " in front and without a line end).
struct ParsedCommandLine {
  Options options;
  std::string error;  // empty when the options are good
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

/// Writes "quorvane: <error>" and, when `suggest_help`, the hint "Try 'quorvane --help'" to
/// stderr, and returns kExitUsageError.
int AnswerUsageError(const std::string& error, bool suggest_help = true);

}  // namespace quorvane
