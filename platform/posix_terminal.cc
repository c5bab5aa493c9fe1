#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/terminal.h"

namespace quorvane {
namespace {

// The terminal settings found when the program took the terminal, and what the signal handlers
// need to know; the handlers read them, so they are plain data.
struct termios saved_terminal;
volatile sig_atomic_t terminal_wanted = 0;  // the run or the key prompt keeps keys unechoed
volatile sig_atomic_t terminal_changed = 0;
volatile sig_atomic_t redraw_requested = 0;

// Every signal whose default action ends the program and that a person or a system can send.
constexpr int kEndingSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,    SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The rest of a key, an escape sequence or a multi-byte character, arrives within this time.
constexpr int kKeyRestMs = 50;

bool IsConsole(int fd) {
  struct stat status;
  return isatty(fd) && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

// The signals whose handlers change the terminal: one handler never runs inside another, and
// the program's own changes are never cut in half by one.
sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int ending : kEndingSignals) sigaddset(&signals, ending);
  for (int stop : kStopSignals) sigaddset(&signals, stop);
  sigaddset(&signals, SIGCONT);
  return signals;
}

// Holds back the handled signals while the program itself changes the terminal.
class HandledSignalsHeld {
 public:
  HandledSignalsHeld() {
    sigset_t signals = HandledSignals();
    sigprocmask(SIG_BLOCK, &signals, &previous_);
  }
  ~HandledSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HandledSignalsHeld(const HandledSignalsHeld&) = delete;
  HandledSignalsHeld& operator=(const HandledSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Puts the settings back and drops the keys typed meanwhile: they were typed at the program,
// and must not reach the shell.
void PutTerminalBack() {
  if (!terminal_changed) return;
  terminal_changed = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  tcflush(STDIN_FILENO, TCIFLUSH);
}

// Keys one at a time and not echoed, so that nothing typed shows in the program's output or
// waits in a line for the shell; the signal keys still work. The settings are taken as they
// are now, so a change made while the program was stopped is what is put back. Only while the
// program has the terminal, so that a job continued in the background leaves the shell's
// terminal alone.
void TakeTerminal() {
  if (!terminal_wanted || terminal_changed) return;
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
  struct termios unechoed = saved_terminal;
  unechoed.c_lflag &= ~(ICANON | ECHO);
  unechoed.c_cc[VMIN] = 1;
  unechoed.c_cc[VTIME] = 0;
  terminal_changed = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &unechoed);
}

// The program is done with the terminal: at the run's end, after the key, and at exit.
void GiveTerminalBack() {
  HandledSignalsHeld held;
  terminal_wanted = 0;
  PutTerminalBack();
}

void Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  // While one is handled the others wait, and the handler's own tcsetattr never stops it.
  action.sa_mask = HandledSignals();
  sigaction(signal_number, &action, nullptr);
}

bool Ignored(int signal_number) {
  struct sigaction previous {};
  sigaction(signal_number, nullptr, &previous);
  return previous.sa_handler == SIG_IGN;
}

void Redeliver(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
}

void OnEndingSignal(int signal_number) {
  PutTerminalBack();
  Redeliver(signal_number);
}

void OnStopSignal(int signal_number);

// Stops the program as the signal would, with the terminal as the shell expects it; once
// continued, the run or the prompt takes the terminal again and the screen is due a redraw.
void OnStopSignal(int signal_number) {
  int saved_errno = errno;
  PutTerminalBack();
  Redeliver(signal_number);  // stops here until continued
  Install(signal_number, OnStopSignal, SA_RESTART);
  TakeTerminal();
  redraw_requested = 1;
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  TakeTerminal();
  redraw_requested = 1;
  errno = saved_errno;
}

void OnResize(int) { redraw_requested = 1; }

// Reads and drops every byte that arrives within the time the rest of a key takes.
void DropRestOfKey() {
  struct pollfd input {STDIN_FILENO, POLLIN, 0};
  char rest[64];
  while (true) {
    int ready = poll(&input, 1, kKeyRestMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(input.revents & POLLIN)) return;
    if (read(STDIN_FILENO, rest, sizeof rest) <= 0) return;
  }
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
  const char* term = std::getenv("TERM");
  screen.controls = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  return screen;
}

void TakeRunSettings() {
  signal(SIGPIPE, SIG_IGN);
  for (int signal_number : kEndingSignals) {
    if (!Ignored(signal_number)) Install(signal_number, OnEndingSignal, 0);
  }
  for (int signal_number : kStopSignals) {
    if (!Ignored(signal_number)) Install(signal_number, OnStopSignal, SA_RESTART);
  }
  Install(SIGCONT, OnContinue, SA_RESTART);
  Install(SIGWINCH, OnResize, SA_RESTART);
  ConsoleHandles console = FindConsoleHandles();
  if (console.stdin_is_console && console.stdout_is_console) {
    std::atexit(GiveTerminalBack);
    HandledSignalsHeld held;
    terminal_wanted = 1;
    TakeTerminal();
  }
}

bool TakeRedrawRequest() {
  if (!redraw_requested) return false;
  redraw_requested = 0;
  return true;
}

void WaitForKey() {
  struct termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0) return;
  {
    HandledSignalsHeld held;
    terminal_wanted = 1;
    TakeTerminal();
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key;
  ssize_t got;
  while ((got = read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) {
  }
  if (got == 1) DropRestOfKey();
  GiveTerminalBack();
}

void RestoreRunSettings() { GiveTerminalBack(); }

}  // namespace quorvane
