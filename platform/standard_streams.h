// The three standard handles: made safe before anything else opens a file, and written whole.
#pragma once

#include <string_view>

namespace quorvane {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// Opens each of the standard handles 0, 1 and 2 that is not open on the null device (stdin
/// for reading, stdout and stderr for writing), so that no file the run opens can take its
/// number and receive the console's output. The run then behaves as with that stream sent to
/// the null device.
void OpenClosedStandardHandles();

/// Writes all of `bytes` to descriptor `fd`, going on after interrupted and partial writes.
/// False when a write fails or writes nothing; what was written by then stays written.
bool WriteAllTo(int fd, std::string_view bytes);

}  // namespace quorvane
