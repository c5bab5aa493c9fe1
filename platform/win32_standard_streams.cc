/*
 * Points each of descriptors 0 to 2 that has no handle at the null device, and writes a whole run
 * of bytes to a descriptor, however many partial writes that takes.
 */
#include <windows.h>  // first: io.h's users need its types

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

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
    // A slot marked -2 is still taken, so the new descriptor gets another number and is copied
    // onto fd.
    if (opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
    // Asked of fd again, because after _dup2 and _close null_device is a closed handle.
    SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
}

bool WriteAllTo(int fd, std::string_view bytes) {
  // _write reports its count as an int, so a request must stay below 2^31.
  constexpr size_t kMaxWrite = 1u << 30;
  while (!bytes.empty()) {
    int written = _write(fd, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), kMaxWrite)));
    if (written < 0 && errno == EINTR) continue;
    // Zero also fails: bytes would not shrink and the loop would never end.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace quorvane
