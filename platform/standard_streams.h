// The three standard handles, made safe before anything else opens a file.
#pragma once

namespace quorvane {

/// Opens each of the standard handles 0, 1 and 2 that is not open on the null device (stdin
/// for reading, stdout and stderr for writing), so that no file the run opens can take its
/// number and receive the console's output. The run then behaves as with that stream sent to
/// the null device.
void OpenClosedStandardHandles();

}  // namespace quorvane
