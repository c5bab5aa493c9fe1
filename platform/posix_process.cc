/*
 * Wraps process-wide POSIX state: signal disposition, allocator tuning, environment, user ids and
 * a clock. To drop root, the HostUser that FindUser fills goes to BecomeUser, whose empty name
 * selects a single group instead of a database lookup.
 */
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace quorvane {

void PrepareStandardStreams() { signal(SIGPIPE, SIG_IGN); }

void KeepFreedMemoryForReuse() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
}

std::vector<std::string> CommandArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }

bool RunsAsRoot() { return geteuid() == 0; }

HostUser FindUser(uint32_t uid, uint32_t gid) {
  HostUser user{uid, gid, ""};
  std::vector<char> buffer(1 << 14);
  passwd entry{};
  passwd* found = nullptr;
  // The error is the return value, not errno. ERANGE doubles the buffer from 16 KiB up to a last
  // try at 16 MiB; any other failure leaves the caller's gid and an empty name.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr) {
    user.gid = static_cast<uint32_t>(found->pw_gid);
    // Copied, since pw_name points into the local buffer.
    user.name = found->pw_name;
  }
  return user;
}

namespace {

// Reads errno, so call it before anything else can overwrite it.
std::string Failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

}  // namespace

std::string BecomeUser(const HostUser& user) {
  const auto uid = static_cast<uid_t>(user.uid);
  const auto gid = static_cast<gid_t>(user.gid);
  // The groups first, while the right to set them is still held; the user ids last.
  if (!user.name.empty()) {
    if (initgroups(user.name.c_str(), gid) != 0) return Failed("initgroups");
  } else if (setgroups(1, &gid) != 0) {
    return Failed("setgroups");
  }
  // Saved ids change too, as a kept one could be switched back to.
  if (setresgid(gid, gid, gid) != 0) return Failed("setresgid");
  if (setresuid(uid, uid, uid) != 0) return Failed("setresuid");
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  if (getresuid(&real, &effective, &saved) != 0) return Failed("getresuid");
  if (getresgid(&real_group, &effective_group, &saved_group) != 0) return Failed("getresgid");
  if (real != uid || effective != uid || saved != uid || real_group != gid ||
      effective_group != gid || saved_group != gid) {
    return "the user and group ids did not all change";
  }
  // Skipped for uid 0, where both calls would rightly succeed.
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return "root could be taken back";
  return "";
}

int64_t CoarseNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // 2 s and 5 ns give 2000000005.
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace quorvane
