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

/// Keeps memory the run frees in the process for its next use instead of giving it back to the
/// system at once: each board's records, buffers and journal lines are then laid over pages
/// the last board touched, not faulted in anew (glibc: the heap's top is trimmed only past
/// 64 MiB and grows 16 MiB at a time). The peak the run holds stays what it was. Nothing on
/// Windows.
void KeepFreedMemoryForReuse();

/// The arguments after the program's name. On Windows they are taken from the wide command
/// line and written as UTF-8, so that no character is lost to the ANSI code page.
std::vector<std::string> CommandArguments(int argc, char** argv);

/// The value of the environment variable `name`, or nullptr when it is not set. On Windows
/// the value is UTF-8, and a drive letter variable QUORVANE_DRIVE_<X> that is not set stands
/// for the host's own drive X when there is one.
const char* EnvironmentValue(const char* name);

/// True when the program runs with root's rights: a POSIX effective user id of 0. Never on
/// Windows, where the program takes no user's place.
bool RunsAsRoot();

/// The user a run started as root takes the place of.
struct HostUser {
  uint32_t uid = 0;
  uint32_t gid = 0;   // its primary group
  std::string name;   // from the user database; "" when it has no entry there
};

/// The user `uid`: its name and primary group from the user database, or, when it has no
/// entry there, no name and `gid`.
HostUser FindUser(uint32_t uid, uint32_t gid);

/// Gives up root for good and becomes `user`: its groups (the user database's, or its primary
/// group alone when it has no entry), then its group ids, then its user ids, each checked,
/// and then checked that root cannot be taken back. Returns "" when done, else what failed;
/// a failure may leave the process between the two, and the caller ends the run. On Windows
/// nothing is done and nothing fails.
std::string BecomeUser(const HostUser& user);

/// A monotonic clock in nanoseconds: cheap to read, exact to a few milliseconds.
int64_t CoarseNanoseconds();

}  // namespace quorvane
