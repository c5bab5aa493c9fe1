#include "run/program.h"

#include <new>

#include "run/run_driver.h"
#include "runtime/run_end.h"

namespace quorvane {

int RunProgram(const std::vector<std::string>& arguments, Host& host) {
  Console console(host.console_settings, host.out);
  Files files(host.file_system, host.environment);
  Diagnostics diagnostics(host.err);
  RunEnd end(console, files, diagnostics, host.console_handles);
  try {
    Run run{files, console, {}, {}, diagnostics};
    Outcome outcome = RunCensor(run, arguments);
    return end.EndRun(outcome == Outcome::kSummary ? kExitSummary : kExitEarlyEnd);
  } catch (const Failure& failure) {
    return end.FailRun(failure);
  } catch (const std::bad_alloc&) {
    return end.FailRun(Failure(kOutOfMemory, CallSite::From(Where::current()), "out of memory"));
  }
}

}  // namespace quorvane
