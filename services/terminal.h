// What the program asks of the terminal: whether stdin and stdout are the console, its size
// and encoding, the one key of the failure prompt, and putting the terminal back as it was.
#pragma once

#include "services/console.h"

namespace quorvane {

struct ConsoleTest {
  bool stdin_is_console = false;
  bool stdout_is_console = false;
};

/// A standard handle is the console when it is a terminal and a character device.
ConsoleTest TestConsole();

/// Screen output sized from the terminal (80 x 25 when it reports no size) when stdout is the
/// console; stream output, 80 x 25, otherwise.
ConsoleSettings ConsoleSettingsFor(bool stdout_is_console);

/// Takes the run's settings: SIGPIPE ignored for the whole run, and SIGINT, SIGTERM and SIGHUP
/// put the terminal back before the program dies of the same signal.
void TakeRunSettings();

/// Discards typed-ahead keys, then waits for one key read without echo, with the terminal put
/// back afterwards (and by the signal handlers while it waits).
void WaitForKey();

/// Puts back whatever the run changed in the terminal.
void RestoreRunSettings();

}  // namespace quorvane
