// The terminal of a Windows host: the console. The screen output's cursor moves are VT
// sequences, so the console is asked to take them for the run
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING; a console that cannot gets stream output), and its code
// page is set to UTF-8, so that the glyphs of code page 437 show as they should. Ctrl-C,
// Ctrl-Break and closing the window put the console back before the program ends. A resized
// window asks for a redraw, as SIGWINCH does on POSIX.
#include <conio.h>
#include <windows.h>

#include "platform/terminal.h"

namespace quorvane {
namespace {

// The console as the run found it; the control handler reads it from its own thread.
struct SavedConsole {
  bool changed = false;
  DWORD output_mode = 0;
  UINT output_code_page = 0;
};
SavedConsole saved;

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

/// The visible window of the console on stdout, in cells; false when there is none.
bool WindowSize(int* width, int* rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return false;
  *width = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return *width > 0 && *rows > 0;
}

// How often the key prompt looks for a resized window.
constexpr DWORD kRedrawCheckMs = 100;

// The size last measured, against which a resize is found.
int measured_width = 0;
int measured_rows = 0;

void PutConsoleBack() {
  if (!saved.changed) return;
  SetConsoleMode(Output(), saved.output_mode);
  SetConsoleOutputCP(saved.output_code_page);
  saved.changed = false;
}

BOOL WINAPI OnControl(DWORD) {
  PutConsoleBack();
  return FALSE;  // the next handler, in the end the system's, ends the program
}

}  // namespace

ConsoleHandles FindConsoleHandles() { return {IsConsole(Input()), IsConsole(Output())}; }

ScreenSize MeasureScreen() {
  ScreenSize screen;
  int width, rows;
  if (WindowSize(&width, &rows)) {
    screen.width = measured_width = width;
    screen.rows = measured_rows = rows;
  }
  screen.utf8 = GetConsoleOutputCP() == CP_UTF8;
  DWORD mode;
  screen.controls =
      GetConsoleMode(Output(), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  return screen;
}

std::string TerminalBytes(char32_t code) {
  if (code > 0xFFFF) return {};
  const UINT code_page = GetConsoleOutputCP();
  const auto wide = static_cast<wchar_t>(code);
  char bytes[8];
  BOOL defaulted = FALSE;
  const int count = WideCharToMultiByte(code_page, 0, &wide, 1, bytes, sizeof bytes, nullptr,
                                        code_page == CP_UTF8 ? nullptr : &defaulted);
  if (count <= 0 || defaulted) return {};
  return std::string(bytes, static_cast<size_t>(count));
}

bool TakeRedrawRequest() {
  int width, rows;
  if (!WindowSize(&width, &rows) || (width == measured_width && rows == measured_rows)) {
    return false;
  }
  measured_width = width;
  measured_rows = rows;
  return true;
}

void TakeRunSettings() {
  HANDLE output = Output();
  DWORD mode;
  if (IsConsole(output) && GetConsoleMode(output, &mode)) {
    saved.output_mode = mode;
    saved.output_code_page = GetConsoleOutputCP();
    saved.changed = true;
    SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleOutputCP(CP_UTF8);
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForKey(const std::function<void()>& redraw) {
  HANDLE input = Input();
  if (!IsConsole(input)) return;
  FlushConsoleInputBuffer(input);
  while (!_kbhit()) {
    if (TakeRedrawRequest()) redraw();
    Sleep(kRedrawCheckMs);
  }
  int key = _getch();
  // A function or arrow key comes as two codes: the whole key is read.
  if (key == 0 || key == 0xE0) _getch();
}

void RestoreRunSettings() { PutConsoleBack(); }

}  // namespace quorvane
