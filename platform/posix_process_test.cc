#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace quorvane {
namespace {

constexpr uint32_t kNobody = 65534;

// What a child that became `user` finds: 0 when every id is the user's, its groups are only
// those asked for, and root cannot be taken back; else which check failed.
int BecomeInChild(const HostUser& user) {
  pid_t child = fork();
  if (child == 0) {
    const gid_t roots_groups[] = {0, 4242};  // groups root may hold, which must not stay
    if (setgroups(2, roots_groups) != 0) _exit(9);
    if (!BecomeUser(user).empty()) _exit(10);
    if (getuid() != user.uid || geteuid() != user.uid) _exit(11);
    if (getgid() != user.gid || getegid() != user.gid) _exit(12);
    gid_t groups[64];
    int count = getgroups(64, groups);
    for (int i = 0; i < count; ++i) {
      if (groups[i] == 0 || groups[i] == 4242) _exit(13);  // root's groups kept
    }
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PosixProcessTest, BecomesAUserForGoodWithItsGroupsOrItsGroupAlone) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root";
  HostUser nobody = FindUser(kNobody, 12345);
  if (!nobody.name.empty()) {
    EXPECT_EQ(nobody.gid, kNobody);  // the user database's group
  }
  EXPECT_EQ(BecomeInChild(nobody), 0);
  // A user the user database does not know: the group given, and no other.
  HostUser unknown = FindUser(54321, 54322);
  EXPECT_EQ(unknown.name, "");
  EXPECT_EQ(unknown.gid, 54322u);
  EXPECT_EQ(BecomeInChild(unknown), 0);
}

}  // namespace
}  // namespace quorvane
