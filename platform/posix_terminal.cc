#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/terminal.h"

namespace quorvane {
namespace {

// The terminal settings found before the key prompt changed them; the signal handlers read
// them, so they are plain data.
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool IsConsole(int fd) {
  struct stat status;
  return isatty(fd) && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

void PutTerminalBack() {
  if (terminal_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = 0;
  }
}

void OnEndingSignal(int signal_number) {
  PutTerminalBack();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

ConsoleHandles FindConsoleHandles() { return {IsConsole(STDIN_FILENO), IsConsole(STDOUT_FILENO)}; }

ScreenSize MeasureScreen() {
  ScreenSize screen;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    screen.width = size.ws_col;
    screen.rows = size.ws_row;
  }
  std::setlocale(LC_CTYPE, "");
  screen.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  return screen;
}

void TakeRunSettings() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
  }
}

void WaitForKey() {
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
  raw = saved_terminal;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal_changed = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  PutTerminalBack();
}

void RestoreRunSettings() { PutTerminalBack(); }

}  // namespace quorvane
