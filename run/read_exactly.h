// Reading a stretch of a board whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "run/expected.h"

namespace quorvane {

/// Reads `count` bytes at 0-based `offset` of the file open as `fd` into `buffer`, looping over
/// short counts. A problem when the system fails a read (its errno), or when the file ends
/// before the last byte (error 0: the file was cut short since its length was taken).
Expected<> ReadExactly(FileSystem& file_system, int fd, char* buffer, size_t count, int64_t offset);

}  // namespace quorvane
