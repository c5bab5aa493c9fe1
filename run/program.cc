#include "run/program.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "run/run_driver.h"
#include "runtime/run_end.h"

namespace quorvane {
namespace {

// The number of threads asked for, or one a core when none was.
int JobsFor(const Options& options) {
  if (options.jobs > 0) return options.jobs;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int RunProgram(const Options& options, Host& host) {
  // Not yet built: refused rather than run as a real run.
  if (options.dry_run) return AnswerUsageError("--dry-run is not available yet", false);
  if (options.journal) return AnswerUsageError("--journal is not available yet", false);
  if (options.undo) return AnswerUsageError("--undo is not available yet", false);
  Console console(host.console_settings, host.out);
  Files files(host.file_system, host.environment);
  Diagnostics diagnostics(host.err);
  RunEnd end(console, files, diagnostics, host.console_handles);
  try {
    Run run{files, console, {}, {}, diagnostics};
    run.progress_fields = options.progress != ProgressMode::kNone;
    run.jobs = JobsFor(options);
    Outcome outcome = RunCensor(run, options.operands);
    return end.EndRun(outcome == Outcome::kSummary ? kExitSummary : kExitEarlyEnd);
  } catch (const Failure& failure) {
    return end.FailRun(failure);
  } catch (const std::bad_alloc&) {
    return end.FailRun(Failure(kOutOfMemory, CallSite::From(Where::current()), "out of memory"));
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

