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

#include "platform/compare_and_store.h"
#include "platform/mapped_writer.h"
#include "platform/win32_host.h"

namespace quorvane {
namespace {

// MapWindow's answer when the file no longer reaches the replacement.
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

// A view of the whole reach would hold the file's length while it lasts, so the views stay a
// window each, reach or not.
MappedWriter::MappedWriter(int fd, int64_t file_length, int64_t window_bytes, FileReach reach)
    : fd_(fd), file_length_(file_length), window_bytes_(window_bytes), reach_(reach) {}

MappedWriter::~MappedWriter() { (void)Close(); }  // unmapping, which cannot be reported here

/// Maps the window that holds [offset, offset + length), cut at the file's length now: 0, an
/// errno, or kCutShort when the file no longer holds all of it.
int MappedWriter::MapWindow(int64_t offset, int64_t length) {
  int closed = Close();
  if (closed != 0) return closed;
  const WindowSpan span = WindowFor(offset, file_length_, window_bytes_, Granularity());
  const int64_t start = span.offset;
  int64_t window_length = span.length;
  if (offset + length > start + window_length) return EINVAL;
  HANDLE file = HandleOf(fd_);
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  DWORD error = GetLastError();
  int64_t size = SizeOf(file);  // while the section is open the file can grow, not shrink
  if (size >= 0 && size < offset + length) {
    if (section != nullptr) CloseHandle(section);
    return kCutShort;
  }
  if (section == nullptr) return ErrnoFrom(error);
  window_length = std::min(window_length, size - start);
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), static_cast<SIZE_T>(window_length));
  error = GetLastError();
  CloseHandle(section);  // the view keeps the section, and the section the file's length
  if (view == nullptr) return ErrnoFrom(error);
  window_ = static_cast<char*>(view);
  window_offset_ = start;
  window_length_ = window_length;
  ++windows_mapped_;
  return 0;
}

StoreResult MappedWriter::Store(std::span<Replacement> replacements) {
  StoreResult result;
  for (Replacement& r : replacements) {
    if (r.state != PlaceState::kPending) {
      ++result.handled;
      continue;
    }
    if (r.offset < window_offset_ || r.offset + r.length > window_offset_ + window_length_) {
      int error = MapWindow(r.offset, r.length);
      if (error == kCutShort) {
        result.faulted = true;
        break;
      }
      if (error != 0) {
        result.map_error = error;
        break;
      }
    }
    // The view starts at the allocation granularity, so each aligned word holding a byte of
    // the place is mapped.
    char* place = window_ + (r.offset - window_offset_);
    r.state = StoreIfHolds(place, r.text, r.expected, r.length) ? PlaceState::kStored
                                                                : PlaceState::kChanged;
    ++result.handled;
  }
  return result;
}

int MappedWriter::Close() {
  if (window_ == nullptr) return 0;
  BOOL unmapped = UnmapViewOfFile(window_);
  DWORD error = GetLastError();
  window_ = nullptr;
  window_offset_ = window_length_ = 0;
  return unmapped ? 0 : ErrnoFrom(error);
}

}  // namespace quorvane
