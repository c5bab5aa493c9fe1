// The terminal of a Windows host: the console. The screen output's cursor moves are VT
// sequences, so stdout counts as the console only when the console takes them
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING); its code page is set to UTF-8 for the run, so that the
// glyphs of code page 437 show as they should. Ctrl-C, Ctrl-Break and closing the window put
// the console back before the program ends.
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

/// True when the console on stdout takes VT sequences (left as it was found).
bool TakesVtSequences(HANDLE output) {
  DWORD mode;
  if (!GetConsoleMode(output, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  if (!SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  SetConsoleMode(output, mode);
  return true;
}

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

ConsoleHandles FindConsoleHandles() {
  HANDLE output = Output();
  return {IsConsole(Input()), IsConsole(output) && TakesVtSequences(output)};
}

ScreenSize MeasureScreen() {
  ScreenSize screen;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(Output(), &info)) {
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (width > 0 && rows > 0) {
      screen.width = width;
      screen.rows = rows;
    }
  }
  screen.utf8 = GetConsoleOutputCP() == CP_UTF8;
  return screen;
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

void WaitForKey() {
  HANDLE input = Input();
  if (!IsConsole(input)) return;
  FlushConsoleInputBuffer(input);
  int key = _getch();
  // A function or arrow key comes as two codes: the whole key is read.
  if (key == 0 || key == 0xE0) _getch();
}

void RestoreRunSettings() { PutConsoleBack(); }

}  // namespace quorvane
