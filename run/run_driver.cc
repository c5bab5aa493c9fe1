#include "run/run_driver.h"

#include <algorithm>

#include "run/board_mode.h"
#include "run/censor_pass.h"
#include "run/early_end.h"
#include "run/journal.h"
#include "run/place_list.h"
#include "run/texts.h"
#include "run/word_list.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

void PrintTitle(Console& console) {
  console.PrintText("", true);
  console.PrintText(texts::kTitle, true);
  console.PrintText(texts::kCredit, true);
  console.PrintText("", true);
}

// Several arguments are joined into one name; when that names no file, they were most likely
// meant as several files.
void WarnOfJoinedArguments(Run& run, const std::string& tail, size_t argument_count) {
  if (argument_count < 2) return;
  run.diagnostics.Warn(std::to_string(argument_count) +
                       " arguments were joined into the one file name \"" + tail +
                       "\", which names no file; board mode (no arguments) censors every board");
}

// "C:TGMSGSGENERAL.BRD": a drive letter and a colon, then no separator at all. That is what a
// shell leaves of an unquoted C:\TG\MSGS\GENERAL.BRD.
bool LooksLikeAnEatenDosPath(const std::string& tail) {
  return tail.size() > 2 && tail[0] >= 'A' && tail[0] <= 'Z' && tail[1] == ':' &&
         tail.find_first_of("\\/") == std::string::npos;
}

void HintToQuote(Run& run, const std::string& tail) {
  run.diagnostics.Warn(tail + ": a drive with no \\ or / after it; if the shell took the "
                       "backslashes out of a DOS path, put the path in single quotes: quorvane '" +
                       tail.substr(0, 2) + "\\DIR\\FILE.BRD'");
}

// Opens the single file; a name that names no file, or a drive that is not mapped, gets the
// hints for what the command line most likely meant.
bool OpenSingleFile(Run& run, const std::string& tail, size_t argument_count) {
  const bool eaten = LooksLikeAnEatenDosPath(tail);
  bool exists = false;
  try {
    exists = run.files.OpenExistingBinary(tail, kMessageFile);
  } catch (const Failure& failure) {
    if (eaten && failure.code() == kDeviceUnavailable) HintToQuote(run, tail);
    throw;
  }
  if (!exists) {
    WarnOfJoinedArguments(run, tail, argument_count);
    if (eaten) HintToQuote(run, tail);
  }
  return exists;
}

Outcome RunSingleFile(Run& run, const std::string& tail, size_t argument_count) {
  Files& files = run.files;
  Console& console = run.console;
  bool exists = OpenSingleFile(run, tail, argument_count);
  int64_t length = exists ? files.FileLength(kMessageFile) : 0;
  if (length == 0) {
    return EndEarly(run, kMessageFile, {tail, texts::kFileMissing}, texts::kWeBlewIt);
  }
  run.totals.bytes_analysed = length;
  console.PrintText(texts::kAnalyzing, false);
  console.PrintName(UpperCase(tail), /*listed=*/false);
  run.totals.board_files = 1;

  run.board_name = UpperCase(tail);
  int64_t column = SingleFileProgressColumn(tail, console.settings().width);
  CensorFile(run, column);
  ShowFileDone(run, column);
  return Outcome::kSummary;  // the file stays open until the end of the run
}

void PrintSummary(Run& run) {
  Console& console = run.console;
  console.PrintText("", true);
  console.PrintText(texts::kRule, true);
  console.PrintText(texts::kAnalyzed, false);
  console.PrintNumber(run.totals.bytes_analysed);
  console.PrintText(texts::kBytesIn, false);
  console.PrintNumber(run.totals.board_files);
  console.PrintText(texts::kBoardFiles, true);
  console.PrintText(texts::kReplaced, false);
  console.PrintNumber(run.totals.words_replaced);
  console.PrintText(texts::kSpecificWords, true);
  console.PrintText(texts::kRule, true);
}

}  // namespace

int64_t SingleFileProgressColumn(const std::string& tail, int width) {
  return std::min<int64_t>(static_cast<int64_t>(tail.size()) + 14, width - 3);
}

Outcome RunCensor(Run& run, const std::vector<std::string>& arguments) {
  PrintTitle(run.console);
  Outcome loaded = LoadWordList(run);
  if (loaded == Outcome::kSummary) loaded = LoadExceptions(run);
  if (run.journal != nullptr) {
    run.journal->SetRunOptions({run.filter.whole_words, run.word_list_options.except,
                                run.filter.exceptions, run.word_list_options.max_words,
                                run.place_list != nullptr, run.word_list_options.utf8});
    const bool board_mode = std::all_of(arguments.begin(), arguments.end(), [](const auto& a) {
      return a.find_first_not_of(' ') == std::string::npos;
    });
    run.journal->Begin(run.files.file_system().CurrentDirectory(), board_mode, run.dry_run,
                       run.word_list.words);
  }
  if (loaded == Outcome::kEarlyEnd) return Outcome::kEarlyEnd;
  std::string tail = CommandTail(arguments);
  Outcome outcome = tail.empty() ? RunBoardMode(run) : RunSingleFile(run, tail, arguments.size());
  if (outcome == Outcome::kSummary && run.place_list != nullptr) {
    run.place_list->Reveal(run.console);
  }
  if (outcome == Outcome::kSummary) PrintSummary(run);
  return outcome;
}

}  // namespace quorvane
