// QUORVANE: censors a Telegard message base in place.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "censor/run_driver.h"
#include "services/run_end.h"
#include "services/usage.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (UsageRequest request = UsageRequestFor(arguments); request != UsageRequest::kNone) {
    return AnswerUsage(request);
  }
  ConsoleTest console_test = TestConsole();
  TakeRunSettings();
  std::unique_ptr<FileSystem> file_system = MakePosixFileSystem();
  FdSink stdout_sink(STDOUT_FILENO);
  Console console(ConsoleSettingsFor(console_test.stdout_is_console), stdout_sink);
  Files files(*file_system, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
  RunEnd end(console, files, console_test);

  try {
    Run run{files, console, {}, {}};
    Outcome outcome = RunCensor(run, arguments);
    return end.EndRun(outcome == Outcome::kSummary ? kExitSummary : kExitEarlyEnd);
  } catch (const Failure& failure) {
    return end.FailRun(failure);
  }
}
