// The mapped writer of a Windows host. Each window is a view of a section made of the file as
// long as it is at that moment; while a view exists Windows refuses to cut the file shorter
// (ERROR_USER_MAPPED_FILE). So a file cut short is found when a window is mapped, by its size,
// before a byte past its end is stored: no store through a view can fault, and the program
// needs no structured exception handling, which this compiler does not offer.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/mapped_writer.h"
#include "platform/win32_host.h"

namespace quorvane {
namespace {

// The window is bounded, so that the pages it holds stay few whatever the file's size.
constexpr int64_t kWindowBytes = int64_t{8} << 20;

// What mapping the window at an offset came to.
constexpr int kCutShort = -1;

int64_t Granularity() {
  static const int64_t granularity = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int64_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace

MappedWriter::MappedWriter(int fd, int64_t file_length) : fd_(fd), file_length_(file_length) {}

MappedWriter::~MappedWriter() { Close(); }

/// Maps the window from the granule that holds `offset`, cut at the file's length now: 0, an
/// errno, or kCutShort when the file no longer reaches past `offset`.
int MappedWriter::MapWindow(int64_t offset) {
  int closed = Close();
  if (closed != 0) return -closed;
  HANDLE file = HandleOf(fd_);
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  DWORD error = GetLastError();
  int64_t size = SizeOf(file);  // while the section is open the file can grow, not shrink
  if (size >= 0 && size <= offset) {
    if (section != nullptr) CloseHandle(section);
    return kCutShort;
  }
  if (section == nullptr) return ErrnoFrom(error);
  int64_t start = offset / Granularity() * Granularity();
  int64_t length = std::min({kWindowBytes, file_length_ - start, size - start});
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), static_cast<SIZE_T>(length));
  error = GetLastError();
  CloseHandle(section);  // the view keeps the section, and the section the file's length
  if (view == nullptr) return ErrnoFrom(error);
  window_ = static_cast<char*>(view);
  window_offset_ = start;
  window_length_ = length;
  return 0;
}

StoreResult MappedWriter::Store(std::span<const Replacement> replacements) {
  StoreResult result;
  auto fits = [this](const Replacement& r) {
    return r.offset >= window_offset_ && r.offset + r.length <= window_offset_ + window_length_;
  };
  for (const Replacement& r : replacements) {
    if (!fits(r)) {
      int mapped = MapWindow(r.offset);
      // A window cut short of the replacement ends where the file now ends.
      if (mapped == kCutShort || (mapped == 0 && !fits(r))) {
        result.faulted = true;
        break;
      }
      if (mapped != 0) {
        result.map_error = mapped;
        break;
      }
    }
    std::memcpy(window_ + (r.offset - window_offset_), r.text, static_cast<size_t>(r.length));
    ++result.stored;
  }
  return result;
}

int MappedWriter::Close() {
  if (window_ == nullptr) return 0;
  BOOL unmapped = UnmapViewOfFile(window_);
  DWORD error = GetLastError();
  window_ = nullptr;
  window_offset_ = window_length_ = 0;
  return unmapped ? 0 : -ErrnoFrom(error);
}

}  // namespace quorvane
