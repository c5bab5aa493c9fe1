// Drives the console from the command line, for the terminal tests: each argument is one
// call, "text:ABC", "line:ABC" (text with line end), "number:N", "field:N", "move:C", "bell".
// A failure ends the script with its report, as in the program.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  ConsoleHandles test = FindConsoleHandles();
  FdSink sink(STDOUT_FILENO);
  Console console(ConsoleSettingsFor(test.stdout_is_console), sink);
  try {
    for (int i = 1; i < argc; ++i) {
      std::string call = argv[i];
      std::string verb = call.substr(0, call.find(':'));
      std::string value = call.find(':') == std::string::npos ? "" : call.substr(call.find(':') + 1);
      if (verb == "text") console.PrintText(value, false);
      else if (verb == "line") console.PrintText(value, true);
      else if (verb == "number") console.PrintNumber(std::stoll(value));
      else if (verb == "field") console.PrintField("###%", std::stoll(value));
      else if (verb == "move") console.MoveToColumn(std::stoll(value));
      else if (verb == "bell") console.RingBell();
      else return 2;
    }
  } catch (const Failure& failure) {
    console.WriteRaw(FailureReport(failure.code(), failure.site()));
    return failure.code();
  }
  console.Flush();
  return 0;
}
