// What the program takes from the process it runs in: its standard streams, its arguments and
// environment as bytes, and a clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

/// Readies the standard streams before anything is written: a reader that goes away makes a
/// failed write, not the program's death (POSIX: SIGPIPE ignored), and the bytes go out as
/// they are (Windows: binary mode, so CR LF stays CR LF).
void PrepareStandardStreams();

/// The arguments after the program's name. On Windows they are taken from the wide command
/// line and written as UTF-8, so that no character is lost to the ANSI code page.
std::vector<std::string> CommandArguments(int argc, char** argv);

/// The value of the environment variable `name`, or nullptr when it is not set. On Windows
/// the value is UTF-8, and a drive letter variable QUORVANE_DRIVE_<X> that is not set stands
/// for the host's own drive X when there is one.
const char* EnvironmentValue(const char* name);

/// A monotonic clock in nanoseconds: cheap to read, exact to a few milliseconds.
int64_t CoarseNanoseconds();

}  // namespace quorvane
