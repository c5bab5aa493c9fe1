// The plain algorithm over a board directory, for the benchmark: the word list and the boards
// of MSGS, each censored by one plain pass per word, with the progress fields on stdout.
// Run in the board directory, like quorvane; MAX_WORDS, -w and --except=FILE as its own.
//
//   plain_censor [MAX_WORDS] [-w] [--except=FILE]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "run/board_mode.h"
#include "run/censor_pass.h"
#include "run/word_list.h"
#include "runtime/console.h"
#include "runtime/files.h"

using namespace quorvane;

int main(int argc, char** argv) {
  std::unique_ptr<FileSystem> file_system = MakePosixFileSystem();
  Files files(*file_system, [](const char* name) { return std::getenv(name); });
  FdSink sink(STDOUT_FILENO);
  Console console(ConsoleSettings{}, sink);
  FdSink err(STDERR_FILENO);
  Diagnostics diagnostics(err);
  RunServices run{files, console, diagnostics};
  const RunSettings settings;
  WordListOptions options;
  if (argc > 1) options.max_words = std::strtoull(argv[1], nullptr, 10);
  WordList list;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-w") {
      list.filter.whole_words = true;
    } else if (argument.starts_with("--except=")) {
      options.except = std::string(argument.substr(9));
    } else {
      std::fprintf(stderr, "plain_censor: no option %s\n", argv[i]);
      return 2;
    }
  }
  try {
    if (LoadWordList(run, options, list) != Outcome::kSummary ||
        LoadExceptions(run, options, list.filter) != Outcome::kSummary) {
      return 1;
    }
    std::vector<DirectoryEntry> entries = files.ListDirectory("MSGS");
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    for (const DirectoryEntry& entry : entries) {
      if (!IsBoardName(entry)) continue;
      files.OpenBinary("MSGS\\" + entry.name, kMessageFile);
      int64_t numerator = 0;
      for (size_t i = 0; i < list.words.size(); ++i) {
        (void)CensorPass(run, settings, list, i, 27, numerator);  // the count is not shown
      }
      files.CloseFile(kMessageFile);
      console.MoveToColumn(27);
      console.PrintText("100%", true);
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  console.Flush();
  return 0;
}
