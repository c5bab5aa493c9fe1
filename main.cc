// QUORVANE: censors a Telegard message base in place.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "censor/program.h"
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
  Host host{*file_system, [](const char* name) -> const char* { return std::getenv(name); },
            stdout_sink, ConsoleSettingsFor(console_test.stdout_is_console), console_test};
  return RunProgram(arguments, host);
}
