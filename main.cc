// QUORVANE: censors a Telegard message base in place.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/program.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (UsageRequest request = UsageRequestFor(arguments); request != UsageRequest::kNone) {
    return AnswerUsage(request);
  }
  ConsoleHandles console_handles = FindConsoleHandles();
  TakeRunSettings();
  std::unique_ptr<FileSystem> file_system = MakePosixFileSystem();
  FdSink stdout_sink(STDOUT_FILENO);
  FdSink stderr_sink(STDERR_FILENO);
  Host host{*file_system,
            [](const char* name) -> const char* { return std::getenv(name); },
            stdout_sink,
            stderr_sink,
            ConsoleSettingsFor(console_handles.stdout_is_console),
            console_handles};
  return RunProgram(arguments, host);
}
