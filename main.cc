// QUORVANE: censors a Telegard message base in place.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/standard_streams.h"
#include "run/options.h"
#include "run/program.h"
#include "run/trust.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  PrepareStandardStreams();
  KeepFreedMemoryForReuse();
  ParsedCommandLine command_line = ParseCommandLine(CommandArguments(argc, argv));
  if (!command_line.error.empty()) return AnswerUsageError(command_line.error);
  const Options& options = command_line.options;
  if (options.request != UsageRequest::kNone) return AnswerUsage(options.request);
  // Before the first file is opened; the answers above open none and report a closed stdout.
  OpenClosedStandardHandles();
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  if (int status = EnterDirectories(options, *file_system); status != 0) return status;
  // Root takes the place of the base's owner before it opens any file of the base.
  if (int status = TakeTheBasesOwner(options, *file_system, EnvironmentValue); status != 0) {
    return status;
  }
  ConsoleHandles console_handles = FindConsoleHandles();
  TakeRunSettings();
  FdSink stdout_sink(STDOUT_FILENO);
  FdSink stderr_sink(STDERR_FILENO);
  Host host{*file_system,
            EnvironmentValue,
            stdout_sink,
            stderr_sink,
            ConsoleSettingsFor(console_handles.stdout_is_console),
            console_handles};
  return RunProgram(options, host);
}
