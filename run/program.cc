#include "run/program.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

#include "platform/process.h"
#include "run/dry_run_file_system.h"
#include "run/journal.h"
#include "run/place_list.h"
#include "run/run_driver.h"
#include "run/undo.h"
#include "run/word_list.h"
#include "runtime/run_end.h"

namespace quorvane {
namespace {

// Past this many threads a run gains nothing and, on a busy machine, loses: the run's own
// thread writes every board and is the bound, and each worker's window counts toward memory
// (bench/run.sh; the note of the speed work has the figures).
constexpr unsigned kMostDefaultJobs = 8;

// The number of threads asked for, or one a core (at most kMostDefaultJobs) when none was.
int JobsFor(const Options& options) {
  if (options.jobs > 0) return options.jobs;
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency(), 1u, kMostDefaultJobs));
}

// The journal's end line only tells how the run ended: one that could not be written is told
// of, and the run's status stands (every place written is in the journal already).
void TellOfJournalEnd(Diagnostics& diagnostics, const JournalWriter& journal,
                      const Expected<>& ended) {
  if (ended) return;
  diagnostics.Warn("journal " + journal.path() + ": " + ended.problem().what + ": " +
                   std::strerror(ended.problem().error));
  diagnostics.WriteWarnings();
}

}  // namespace

int RunProgram(const Options& options, Host& host) {
  if (options.undo) return RunUndo(*options.undo, options.dry_run, host.file_system, host.out,
                                       host.err);
  // A dry run's files keep every change in memory; its journal is written all the same.
  std::unique_ptr<DryRunFileSystem> dry_run;
  if (options.dry_run) dry_run = std::make_unique<DryRunFileSystem>(host.file_system);
  std::unique_ptr<JournalWriter> journal;
  if (options.journal) {
    std::string error;
    journal = JournalWriter::Create(host.file_system, *options.journal, std::time(nullptr), &error);
    if (journal == nullptr) return AnswerUsageError(error, false);
  }
  // With --list the display is held back, and the summary after the list goes out as to a
  // stream, whatever stdout is.
  std::unique_ptr<PlaceList> place_list;
  ConsoleSettings console_settings = host.console_settings;
  if (options.list) {
    const bool utf8 = console_settings.destination == Destination::kScreen && console_settings.utf8;
    place_list = std::make_unique<PlaceList>(host.out, utf8);
    console_settings = ConsoleSettings{};
  }
  Console console(console_settings, place_list ? place_list->display() : host.out);
  Files files(dry_run ? *dry_run : host.file_system, host.environment);
  Diagnostics diagnostics(host.err);
  RunEnd end(console, files, diagnostics, host.console_handles);
  // A failed run: the report, then the journal's end line.
  auto fail = [&](const Failure& failure) {
    if (place_list) place_list->Reveal(console);
    int status = end.FailRun(failure);
    if (journal) {
      TellOfJournalEnd(diagnostics, *journal,
                       journal->EndWithFailure(failure, status, diagnostics.written_explanation()));
    }
    return status;
  };
  try {
    RunServices services{files, console, diagnostics, journal.get(), place_list.get()};
    RunSettings settings;
    settings.progress_fields = options.progress != ProgressMode::kNone;
    settings.dry_run = options.dry_run;
    settings.jobs = JobsFor(options);
    settings.as_root = RunsAsRoot();
    settings.as_root_asked = options.as_root;
    settings.whole_words = options.whole_words;
    settings.word_list_options = {options.max_words.value_or(kMaxWords), options.utf8_words,
                                  options.except};
    const auto [outcome, totals] = RunCensor(services, settings, options.operands);
    int status = end.EndRun(outcome == Outcome::kSummary ? kExitSummary : kExitEarlyEnd);
    if (journal && status == kExitSummary && outcome == Outcome::kSummary) {
      TellOfJournalEnd(diagnostics, *journal,
                       journal->EndWithSummary(totals.bytes_analysed, totals.board_files,
                                               totals.words_replaced));
    } else if (journal) {
      TellOfJournalEnd(diagnostics, *journal, journal->EndWithStatus(status));
    }
    return status;
  } catch (const Failure& failure) {
    return fail(failure);
  } catch (const std::bad_alloc&) {
    return fail(Failure(kOutOfMemory, CallSite::From(Where::current()), "out of memory"));
  }
}

int RunProgram(const std::vector<std::string>& arguments, Host& host) {
  Options options;
  options.operands = arguments;
  return RunProgram(options, host);
}

int EnterDirectories(const Options& options, FileSystem& file_system) {
  for (const std::string& directory : options.directories) {
    int result = file_system.ChangeDirectory(directory);
    if (result != 0) {
      return AnswerUsageError(
          "cannot enter directory '" + directory + "': " + std::strerror(-result), false);
    }
  }
  return 0;
}

}  // namespace quorvane

