// What the program asks of the terminal: whether stdin and stdout are the console, its size,
// encoding and whether it takes control sequences, the one key of the failure prompt, the
// signals that stop, continue, resize or end the program, and putting the terminal back.
#pragma once

#include <functional>
#include <string>

namespace quorvane {

struct ConsoleHandles {
  bool stdin_is_console = false;
  bool stdout_is_console = false;
};

/// A standard handle is the console when it is a terminal and a character device.
ConsoleHandles FindConsoleHandles();

/// What the terminal on stdout reports of itself.
struct ScreenSize {
  int width = 80;  // 80 x 25 when the terminal reports no size
  int rows = 25;
  bool utf8 = true;      // the locale's character set is UTF-8
  // It takes the console's cursor moves (carriage return, column move, clear to the end of
  // the row): on POSIX as its terminfo entry says, or a built-in list of terminal families.
  bool controls = true;
};

/// Measures the terminal on stdout.
ScreenSize MeasureScreen();

/// The bytes of `code` in the terminal's encoding (the locale's character set, as
/// MeasureScreen took it; on Windows the console's output code page), or an empty string when
/// that encoding has no such character.
std::string TerminalBytes(char32_t code);

/// Takes the run's settings: SIGPIPE ignored for the whole run; the signals that end the
/// program (SIGINT, SIGQUIT, SIGTERM, SIGHUP and the like) put the terminal back before it dies
/// of the same signal; the stop signals put it back before the program stops, and after it
/// is continued the run or the key prompt takes the terminal again. A signal the caller
/// ignores stays ignored. When stdin and stdout are the console, the run takes the terminal
/// until RestoreRunSettings (or the program's exit): keys typed meanwhile are not echoed into
/// the output, and are dropped when it is put back, so that none reaches the shell.
void TakeRunSettings();

/// True once after the program was continued from a stop or the terminal was resized since
/// the last call: what the screen shows may have been disturbed or reflowed.
bool TakeRedrawRequest();

/// Discards typed-ahead keys, then waits for one key read without echo: all the bytes of the
/// key (an escape sequence, a multi-byte character) are taken, and whatever else was typed is
/// dropped, so that nothing of it reaches the shell. The terminal is put back afterwards, and
/// by the signal handlers while it waits. Each time the program is continued or the terminal
/// resized while it waits, `redraw` is called (TakeRedrawRequest taken), so that what waits
/// for the key is shown again.
void WaitForKey(const std::function<void()>& redraw);

/// Puts back whatever the run changed in the terminal, dropping the keys typed during the run.
void RestoreRunSettings();

}  // namespace quorvane
