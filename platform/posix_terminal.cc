#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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
// How often the key prompt looks for a continue or a resize it has not yet redrawn.
constexpr int kRedrawCheckMs = 100;

// What the console writes to move the cursor: a carriage return, a column move (CHA) and
// clearing to the end of the row.
constexpr std::string_view kCarriageReturn = "\r";
constexpr std::string_view kColumnAddress = "\x1b[%i%p1%dG";
constexpr std::string_view kClearToEnd = "\x1b[K";
// Their places among a terminfo entry's strings.
constexpr size_t kCarriageReturnIndex = 2;
constexpr size_t kClearToEndIndex = 6;
constexpr size_t kColumnAddressIndex = 8;
constexpr uint16_t kLegacyMagic = 0432;
constexpr uint16_t kWideNumbersMagic = 01036;
constexpr std::streamsize kEntryLimit = 64 * 1024;

// Terminals known to take those sequences, for a host without their terminfo entry. vt100,
// vt220 and the like have no column move.
constexpr std::string_view kMovingTerminals[] = {"xterm", "screen", "tmux", "linux", "rxvt",
                                                 "vte",   "konsole", "alacritty", "kitty"};

bool OfMovingFamily(std::string_view term) {
  for (std::string_view family : kMovingTerminals) {
    if (term.starts_with(family)) return true;
  }
  return false;
}

// A compiled terminfo entry, read for a few of its strings.
struct TerminfoEntry {
  std::vector<unsigned char> bytes;
  bool valid = false;
  size_t strings = 0;        // where the string offsets start
  size_t string_count = 0;
  size_t table = 0;          // where the string table starts
  size_t table_size = 0;

  unsigned Short(size_t at) const { return bytes[at] | (bytes[at + 1] << 8); }

  // Parses the header of a compiled entry (the legacy format or the one with 32-bit numbers).
  void Parse() {
    if (bytes.size() < 12) return;
    const unsigned magic = Short(0);
    if (magic != kLegacyMagic && magic != kWideNumbersMagic) return;
    const size_t number_size = magic == kLegacyMagic ? 2 : 4;
    const size_t names = Short(2), booleans = Short(4), numbers = Short(6);
    string_count = Short(8);
    table_size = Short(10);
    size_t at = 12 + names + booleans;
    at += at % 2;
    strings = at + numbers * number_size;
    table = strings + 2 * string_count;
    valid = table + table_size <= bytes.size();
  }

  // Whether the string capability `index` is there and is `value`.
  bool Has(size_t index, std::string_view value) const {
    if (!valid || index >= string_count) return false;
    const unsigned offset = Short(strings + 2 * index);
    if (offset >= table_size) return false;  // absent (0xFFFF) or cancelled (0xFFFE)
    const auto* start = reinterpret_cast<const char*>(bytes.data() + table + offset);
    const size_t room = table_size - offset;
    return std::string_view(start, strnlen(start, room)) == value;
  }
};

// The compiled terminfo entry of `term` where ncurses looks for it, or an empty one.
TerminfoEntry FindTerminfo(const std::string& term) {
  TerminfoEntry entry;
  if (term.find('/') != std::string::npos || term.starts_with('.')) return entry;
  std::vector<std::string> directories;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') {
    directories.emplace_back(own);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::string(home) + "/.terminfo");
  }
  const char* listed = std::getenv("TERMINFO_DIRS");
  std::string list = listed != nullptr ? listed : "";
  for (size_t start = 0; start <= list.size() && !list.empty();) {
    size_t end = std::min(list.find(':', start), list.size());
    if (end > start) directories.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                             "/usr/lib/terminfo"}) {
    directories.emplace_back(system);
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& directory : directories) {
    for (const std::string& letter : {std::string(1, term[0]), std::string(hex)}) {
      std::ifstream file(directory + "/" + letter + "/" + term, std::ios::binary);
      if (!file) continue;
      entry.bytes.resize(kEntryLimit);
      file.read(reinterpret_cast<char*>(entry.bytes.data()), kEntryLimit);
      entry.bytes.resize(static_cast<size_t>(file.gcount()));
      entry.Parse();
      return entry;
    }
  }
  return entry;
}

// Whether the terminal named `term` takes the console's cursor moves: its terminfo entry's
// carriage return, column move and clearing are those the console writes; without an entry,
// whether it is of a family known to take them.
bool FindMovesCursor(const char* term) {
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  TerminfoEntry entry = FindTerminfo(term);
  if (!entry.valid) return OfMovingFamily(term);
  return entry.Has(kCarriageReturnIndex, kCarriageReturn) &&
         entry.Has(kColumnAddressIndex, kColumnAddress) &&
         entry.Has(kClearToEndIndex, kClearToEnd);
}

// TERM does not change during the run: its entry is read once.
bool MovesCursor() {
  static const bool moves = FindMovesCursor(std::getenv("TERM"));
  return moves;
}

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
  screen.controls = MovesCursor();
  return screen;
}

std::string TerminalBytes(char32_t code) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t count = std::wcrtomb(bytes, static_cast<wchar_t>(code), &state);
  if (count == static_cast<size_t>(-1) || count == 0) return {};
  return std::string(bytes, count);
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

namespace {

// Waits until a key can be read; a continue or a resize meanwhile calls `redraw`. The wait
// wakes now and then, so that a request that came just before it began is not missed. In the
// background the keys are the shell's: it waits, without reading, to be brought forward.
void AwaitKey(const std::function<void()>& redraw) {
  struct pollfd input {STDIN_FILENO, POLLIN, 0};
  while (true) {
    if (TakeRedrawRequest()) redraw();
    const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
    int ready = poll(&input, foreground ? 1 : 0, kRedrawCheckMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) return;
  }
}

}  // namespace

void WaitForKey(const std::function<void()>& redraw) {
  struct termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0) return;
  {
    HandledSignalsHeld held;
    terminal_wanted = 1;
    TakeTerminal();
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  AwaitKey(redraw);
  char key;
  ssize_t got;
  while ((got = read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) {
  }
  if (got == 1) DropRestOfKey();
  GiveTerminalBack();
}

void RestoreRunSettings() { GiveTerminalBack(); }

}  // namespace quorvane
