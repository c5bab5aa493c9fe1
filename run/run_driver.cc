#include "run/run_driver.h"

#include <algorithm>

#include "run/board_mode.h"
#include "run/censor_pass.h"
#include "run/early_end.h"
#include "run/journal.h"
#include "run/place_list.h"
#include "run/report.h"
#include "run/texts.h"
#include "run/word_list.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

// Several arguments are joined into one name; when that names no file, they were most likely
// meant as several files.
void WarnOfJoinedArguments(RunServices& run, const std::string& tail, size_t argument_count) {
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

void HintToQuote(RunServices& run, const std::string& tail) {
  run.diagnostics.Warn(tail + ": a drive with no \\ or / after it; if the shell took the "
                       "backslashes out of a DOS path, put the path in single quotes: quorvane '" +
                       tail.substr(0, 2) + "\\DIR\\FILE.BRD'");
}

// Opens the single file for its turn; a name that names no file, or a drive that is not
// mapped, gets the hints for what the command line most likely meant.
bool OpenSingleFile(RunServices& run, const std::string& tail, size_t argument_count) {
  const bool eaten = LooksLikeAnEatenDosPath(tail);
  bool is_open = false;
  try {
    is_open = (OpenAtTurn(run.files, tail, nullptr, {}) == BoardOpen::kOpened);
  } catch (const Failure& failure) {
    if (eaten && failure.code() == kDeviceUnavailable) HintToQuote(run, tail);
    throw;
  }
  if (!is_open) {
    WarnOfJoinedArguments(run, tail, argument_count);
    if (eaten) HintToQuote(run, tail);
  }
  return is_open;
}

Outcome RunSingleFile(RunServices& run, const RunSettings& settings, const WordList& words,
                      Report& report, const std::string& tail, size_t argument_count) {
  Files& files = run.files;
  bool exists = OpenSingleFile(run, tail, argument_count);
  int64_t length = exists ? files.FileLength(kMessageFile) : 0;
  if (length == 0) {
    return EndEarly(run, kMessageFile, {tail, texts::kFileMissing}, texts::kWeBlewIt);
  }
  const int64_t column = report.StartFile(tail);
  // The run's only file, with no scan to play back: which file it is need not be asked.
  const BoardPlan plan = PlanBoard(AtTurn(files, length, nullptr), nullptr);
  const BoardOutcome outcome = CensorFile(run, settings, words, UpperCase(tail), length, column,
                                          plan);
  report.FileDone(column, outcome);
  return Outcome::kSummary;  // the file stays open until the end of the run
}

}  // namespace

RunResult RunCensor(RunServices& run, const RunSettings& settings,
                    const std::vector<std::string>& arguments) {
  Report report(run.console, settings.progress_fields);
  report.Title();
  WordList words;
  words.filter.whole_words = settings.whole_words;
  const WordListOptions& options = settings.word_list_options;
  Outcome loaded = LoadWordList(run, options, words);
  if (loaded == Outcome::kSummary) loaded = LoadExceptions(run, options, words.filter);
  if (run.journal != nullptr) {
    run.journal->SetRunOptions({words.filter.whole_words, options.except,
                                words.filter.exceptions, options.max_words,
                                run.place_list != nullptr, options.utf8});
    const bool board_mode = std::all_of(arguments.begin(), arguments.end(), [](const auto& a) {
      return a.find_first_not_of(' ') == std::string::npos;
    });
    run.journal->Begin(run.files.file_system().CurrentDirectory(), board_mode, settings.dry_run,
                       words.words);
  }
  if (loaded == Outcome::kEarlyEnd) return {Outcome::kEarlyEnd, report.totals()};
  // A list longer than the default repeats each figure for many passes' blocks: a stream (a
  // file, a pipe, cron's mail) gets a figure only when it changes.
  if (words.words.size() > kDefaultMaxWords) run.console.SetStreamFieldRepeats(false);
  std::string tail = CommandTail(arguments);
  Outcome outcome = tail.empty()
                        ? RunBoardMode(run, settings, words, report)
                        : RunSingleFile(run, settings, words, report, tail, arguments.size());
  if (outcome == Outcome::kSummary && run.place_list != nullptr) {
    run.place_list->Reveal(run.console);
  }
  if (outcome == Outcome::kSummary) report.Summary();
  return {outcome, report.totals()};
}

}  // namespace quorvane
