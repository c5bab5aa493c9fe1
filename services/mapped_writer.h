// Writing many small replacements into an open file without a system call each: the file is
// mapped, shared, one bounded window at a time, and only the replaced bytes are stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane {

/// `length` bytes of `text` to be written at 0-based file `offset`.
struct Replacement {
  int64_t offset = 0;
  const char* text = nullptr;
  int64_t length = 0;
};

class MappedWriter {
 public:
  /// For `fd`, open for reading and writing, of `file_length` bytes.
  MappedWriter(int fd, int64_t file_length);
  ~MappedWriter();  // unmaps without raising
  MappedWriter(const MappedWriter&) = delete;
  MappedWriter& operator=(const MappedWriter&) = delete;

  /// Stores the replacements in order and sets `stored` to how many. Returns 0, or -errno: a
  /// window that cannot be mapped (then `stored` tells where to go on some other way), or -EIO
  /// when a store faults because the file was cut short meanwhile.
  int Write(std::span<const Replacement> replacements, size_t& stored);

  /// Unmaps the window: 0 or -errno.
  int Close();

 private:
  int MapWindow(int64_t offset);

  int fd_;
  int64_t file_length_;
  char* window_ = nullptr;
  int64_t window_offset_ = 0;
  int64_t window_length_ = 0;
};

}  // namespace quorvane
