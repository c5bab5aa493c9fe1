#include <windows.h>  // first: io.h's users need its types

#include <fcntl.h>
#include <io.h>

#include "platform/standard_streams.h"

namespace quorvane {

void OpenClosedStandardHandles() {
  constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE) &&
        _get_osfhandle(fd) != -2) {
      continue;  // -2: the C runtime's mark of a stream without a handle
    }
    bool input = fd == 0;
    HANDLE null_device = CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) continue;
    int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null_device),
                                 (input ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened < 0) {
      CloseHandle(null_device);
      continue;
    }
    if (opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
    SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
}

}  // namespace quorvane
