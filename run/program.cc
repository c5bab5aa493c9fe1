#include "run/program.h"

#include "run/run_driver.h"
#include "runtime/run_end.h"

namespace quorvane {

int RunProgram(const std::vector<std::string>& arguments, Host& host) {
  Console console(host.console_settings, host.out);
  Files files(host.file_system, host.environment);
  RunEnd end(console, files, host.console_handles);
  try {
    Run run{files, console, {}, {}};
    Outcome outcome = RunCensor(run, arguments);
    return end.EndRun(outcome == Outcome::kSummary ? kExitSummary : kExitEarlyEnd);
  } catch (const Failure& failure) {
    return end.FailRun(failure);
  }
}

}  // namespace quorvane
