// What the program asks of the terminal: whether stdin and stdout are the console, its size
// and encoding, the one key of the failure prompt, and putting the terminal back as it was.
#pragma once


namespace quorvane {

struct ConsoleHandles {
  bool stdin_is_console = false;
  bool stdout_is_console = false;
};

/// A standard handle is the console when it is a terminal and a character device.
ConsoleHandles FindConsoleHandles();

/// What the terminal on stdout reports of itself.
struct ScreenSize {
  int width = 80;    // 80 x 25 when the terminal reports no size
  int rows = 25;
  bool utf8 = true;  // the locale's character set is UTF-8
};

/// Measures the terminal on stdout.
ScreenSize MeasureScreen();

/// Takes the run's settings: SIGPIPE ignored for the whole run, and SIGINT, SIGTERM and SIGHUP
/// put the terminal back before the program dies of the same signal.
void TakeRunSettings();

/// Discards typed-ahead keys, then waits for one key read without echo, with the terminal put
/// back afterwards (and by the signal handlers while it waits).
void WaitForKey();

/// Puts back whatever the run changed in the terminal.
void RestoreRunSettings();

}  // namespace quorvane
