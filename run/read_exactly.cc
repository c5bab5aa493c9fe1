/*
 * Moves buffer, offset and the remaining count together after each read, so a problem names the
 * offset reached rather than the one first asked for.
 */
#include "run/read_exactly.h"

#include <cstring>
#include <string>

namespace quorvane {

Expected<> ReadExactly(FileSystem& file_system, int fd, char* buffer, size_t count,
                       int64_t offset) {
  while (count > 0) {
    const int64_t got = file_system.ReadAt(fd, buffer, count, offset);
    if (got < 0) {
      const int error = static_cast<int>(-got);
      return Problem{
          error, "cannot read at offset " + std::to_string(offset) + ": " + std::strerror(error)};
    }
    // Three bytes asked at 8 of a ten-byte file: two arrive, then none at 10.
    if (got == 0) {
      return Problem{0, "the file ends before offset " + std::to_string(offset + 1)};
    }
    buffer += got;
    offset += got;
    count -= static_cast<size_t>(got);
  }
  return {};
}

}  // namespace quorvane
