// Writing many small replacements into an open file without a system call each: the file is
// mapped, shared, one bounded window at a time, and only the replaced bytes are stored, each
// only where the place still holds what it expects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/replacement.h"

namespace quorvane {

/// The bytes mapped at a time: a board file of a few MiB is mapped and unmapped once, and the
/// pages held stay few whatever the file's size.
inline constexpr int64_t kMappedWindowBytes = int64_t{8} << 20;

/// The bytes of a file one window maps: from `offset`, a multiple of the unit views begin at.
struct WindowSpan {
  int64_t offset = 0;
  int64_t length = 0;
};

/// The window to map for a place that begins at `offset` of a file of `file_length` bytes: at
/// most `window_bytes` and a `unit` long, from a multiple of `unit`. It begins a sixteenth of a
/// window before the place, so that the places of a batch's later words, which trail its first
/// word's a little, fall in it as well, and earlier still where it would end short of the
/// file's end, so that a file no longer than a window is mapped once, from its first byte, in
/// whatever order its places come. A place no longer than fifteen sixteenths of a window lies
/// in it whole, unless it runs past the file's end.
inline WindowSpan WindowFor(int64_t offset, int64_t file_length, int64_t window_bytes,
                            int64_t unit) {
  const int64_t wanted =
      std::max<int64_t>(0, std::min(offset - window_bytes / 16, file_length - window_bytes));
  const int64_t start = wanted / unit * unit;
  return {start, std::min(file_length, wanted + window_bytes) - start};
}

/// The bytes [begin, end) of a file that every store of a writer falls in.
struct FileReach {
  int64_t begin = 0;
  int64_t end = 0;
};

/// What became of a batch of replacements.
struct StoreResult {
  size_t handled = 0;  // the replacements stored or left alone, from the first on
  int map_error = 0;   // an errno: the next window could not be mapped (go on some other way)
  bool faulted = false;  // a store faulted: the file was cut short meanwhile
};

/// Stores run on any thread; each thread's faults are its own.
class MappedWriter {
 public:
  /// For `fd`, open for reading and writing, of `file_length` bytes, mapped about `window_bytes`
  /// at a time (WindowFor; at least a page more than the longest replacement). The fd stays the
  /// caller's. With a `reach`, the reach is mapped at once where the host can, and as the stores
  /// move from one window to another the pages of the window left are let go instead of
  /// unmapped: unmapping takes the process's lock on its mappings, which the faults of every
  /// other thread storing meanwhile wait for. Memory held stays a window's. A place outside the
  /// reach is stored through a window of its own, as without one.
  MappedWriter(int fd, int64_t file_length, int64_t window_bytes = kMappedWindowBytes,
               FileReach reach = {});
  ~MappedWriter();  // unmaps without raising
  MappedWriter(const MappedWriter&) = delete;
  MappedWriter& operator=(const MappedWriter&) = delete;

  /// Tries the pending replacements, each wholly within the file's first `file_length` bytes,
  /// in order, until one cannot be tried: reads each place back through the mapping and stores
  /// the replacement right after, with nothing between, when the place holds what it expects
  /// (kStored), else leaves it alone (kChanged). Replacements no longer pending are passed by.
  StoreResult Store(std::span<Replacement> replacements);

  /// Unmaps the window: 0 or an errno.
  [[nodiscard]] int Close();

  /// The windows mapped so far.
  int64_t windows_mapped() const { return windows_mapped_; }

 private:
  int MapWindow(int64_t offset, int64_t length);  // 0 or an errno
  /// Moves the window to the place within the mapped reach: false when the reach is not mapped
  /// or the place lies outside it.
  bool MoveInReach(int64_t offset, int64_t length);
  int MapReach();  // 0 or an errno

  int fd_;
  int64_t file_length_;
  int64_t window_bytes_;
  char* window_ = nullptr;
  int64_t window_offset_ = 0;
  int64_t window_length_ = 0;
  int64_t windows_mapped_ = 0;
  FileReach reach_;
  char* reach_map_ = nullptr;  // the reach, mapped; the window lies in it
  int64_t reach_offset_ = 0;
  int64_t reach_length_ = 0;
};

}  // namespace quorvane
