/*
 * Feeds made-up owners, groups and permission bits to the three planning functions and checks the
 * RootPlan that comes back, so no real file is opened and the process never changes user. Each
 * test is a table of labelled cases run through one loop: Part builds the inputs, the planner is
 * called once for a case, and the act is compared first. The uid and the reason are looked at only
 * where the act gives them a meaning.
 */
#include "run/trust.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Used both as a user and as a group id. It must differ from 0, which stands for root, and from
// kOther, or the case with two other owners would have only one.
constexpr uint32_t kBbs = 1000;
constexpr uint32_t kOther = 1001;

// The permissions are octal and carry the sticky bit as well, as in 01777. The STATUS.DAT parts
// below keep the default directory kind, so their cases turn on owner, group and permissions
// alone.
BasePart Part(const char* name, uint32_t owner, uint32_t group, uint32_t permissions,
              FileKind kind = FileKind::kDirectory) {
  BasePart part{name, {}};
  part.status.kind = kind;
  part.status.owner = owner;
  part.status.group = group;
  part.status.permissions = permissions;
  return part;
}

using Act = RootPlan::Act;

// The write bit is 2 in each octal digit. Mode 0775 with owner 0 and group 1000 is refused because
// the group digit 7 contains it, while 0755 stays root's because 5 does not. Mode 0646 is refused
// for its last digit. A sticky 01777 is refused too, since that bit does not stop others from
// adding files.
TEST(TrustTest, ARunAsRootTakesTheOneOtherOwnerOfItsBaseOrRefusesWhatOthersCanWrite) {
  struct Case {
    const char* label;
    std::vector<BasePart> parts;
    Act act;
    // Compared only for kAsUser; the 0 in the other rows is a filler.
    uint32_t uid;
  } cases[] = {
      {"root's base", {Part("/b", 0, 0, 0755), Part("/b/STATUS.DAT", 0, 0, 0644)}, Act::kAsRoot, 0},
      {"root's base, group root writes", {Part("/b", 0, 0, 0775)}, Act::kAsRoot, 0},
      {"the BBS's base",
       {Part("/b", kBbs, kBbs, 0755), Part("/b/S", kBbs, kBbs, 0644)},
       Act::kAsUser,
       kBbs},
      {"the BBS's base, its group writes", {Part("/b", kBbs, kBbs, 0775)}, Act::kAsUser, kBbs},
      {"the BBS's STATUS.DAT in root's directory",
       {Part("/b", 0, 0, 0755), Part("/b/S", kBbs, kBbs, 0644)},
       Act::kAsUser,
       kBbs},
      {"root's STATUS.DAT in the BBS's directory",
       {Part("/b", kBbs, kBbs, 0755), Part("/b/S", 0, 0, 0644)},
       Act::kAsUser,
       kBbs},
      {"two other owners",
       {Part("/b", kBbs, kBbs, 0755), Part("/b/S", kOther, kOther, 0644)},
       Act::kRefuse,
       0},
      {"everyone writes the directory", {Part("/b", kBbs, kBbs, 0777)}, Act::kRefuse, 0},
      {"everyone writes root's sticky directory", {Part("/b", 0, 0, 01777)}, Act::kRefuse, 0},
      {"everyone writes STATUS.DAT",
       {Part("/b", 0, 0, 0755), Part("/b/S", 0, 0, 0646)},
       Act::kRefuse,
       0},
      {"another group writes root's directory", {Part("/b", 0, kBbs, 0775)}, Act::kRefuse, 0},
      {"another group writes root's STATUS.DAT",
       {Part("/b", 0, 0, 0755), Part("/b/S", 0, kBbs, 0664)},
       Act::kRefuse,
       0},
      {"another group reads only", {Part("/b", 0, kBbs, 0755)}, Act::kAsRoot, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RootPlan plan = PlanForRun(c.parts);
    EXPECT_EQ(plan.act, c.act);
    if (c.act == Act::kAsUser) {
      EXPECT_EQ(plan.uid, c.uid);
      // In the mixed rows root's part has group 0 and comes first in one and last in the other, so
      // the group has to come from the part the user owns, whatever the order.
      EXPECT_EQ(plan.gid, kBbs);
      EXPECT_NE(plan.reason.find("belongs to"), std::string::npos) << plan.reason;
    }
    if (c.act == Act::kRefuse) {
      EXPECT_FALSE(plan.reason.empty());
    }
  }
}

TEST(TrustTest, AnUndoAsRootActsAsTheJournalsOwnerAndRefusesAJournalOthersCanWrite) {
  const BasePart root_dir = Part("/var/log/q", 0, 0, 0700);
  const BasePart root_base = Part("/srv/bbs", 0, 0, 0755);
  const BasePart bbs_base = Part("/srv/bbs", kBbs, kBbs, 0755);
  // Both this and gone_base are kMissing and differ only in the name: an empty one lets the undo
  // go on as root, a named one is refused.
  const BasePart no_base = Part("", 0, 0, 0, FileKind::kMissing);
  const BasePart gone_base = Part("/srv/gone", 0, 0, 0, FileKind::kMissing);
  // The group equals the owner, so root's journal with 0620 is writable by group 0 and still
  // refused, stricter than a run's directory with 0775.
  auto journal = [](uint32_t owner, uint32_t permissions) {
    return Part("/var/log/q/j.jsonl", owner, owner, permissions, FileKind::kRegular);
  };
  struct Case {
    const char* label;
    BasePart journal, directory, base;
    Act act;
    uint32_t uid;
  } cases[] = {
      {"root's journal of root's base", journal(0, 0600), root_dir, root_base, Act::kAsRoot, 0},
      {"root's journal naming no base", journal(0, 0600), root_dir, no_base, Act::kAsRoot, 0},
      {"root's journal of the BBS's base", journal(0, 0600), root_dir, bbs_base, Act::kRefuse, 0},
      {"the BBS's journal", journal(kBbs, 0600), Part("/b", kBbs, kBbs, 0755), root_base,
       Act::kAsUser, kBbs},
      {"a journal its group can write", journal(0, 0620), root_dir, root_base, Act::kRefuse, 0},
      {"a journal everyone can write", journal(kBbs, 0602), root_dir, root_base, Act::kRefuse, 0},
      {"root's journal in the BBS's directory", journal(0, 0600), Part("/b", kBbs, kBbs, 0755),
       root_base, Act::kRefuse, 0},
      {"root's journal in a directory everyone writes", journal(0, 0600), Part("/d", 0, 0, 0777),
       root_base, Act::kRefuse, 0},
      {"root's journal in a directory another group writes", journal(0, 0600),
       Part("/d", 0, kBbs, 0770), root_base, Act::kRefuse, 0},
      {"root's journal in a sticky directory", journal(0, 0600), Part("/tmp", 0, 0, 01777),
       root_base, Act::kAsRoot, 0},
      {"root's journal of a base not found", journal(0, 0600), root_dir, gone_base, Act::kRefuse,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RootPlan plan = PlanForUndo(c.journal, c.directory, c.base);
    EXPECT_EQ(plan.act, c.act) << plan.reason;
    if (c.act == Act::kAsUser) {
      EXPECT_EQ(plan.uid, c.uid);
    }
  }
}

// Unlike a run's main directory, a sticky 01777 directory is accepted here: the bit keeps other
// users from renaming or removing root's entry in it.
TEST(TrustTest, TheMessageDirectoryIsReachedOnlyThroughRootsOwnDirectories) {
  const BasePart root = Part("/", 0, 0, 0755);
  const BasePart tmp = Part("/tmp", 0, 0, 01777);
  struct Case {
    const char* label;
    std::vector<BasePart> on_the_way;
    // There is no uid column because kBbs is the one other owner in the table; a row with a
    // different owner would need one.
    Act act;
  } cases[] = {
      {"root's directories",
       {root, Part("/srv", 0, 0, 0755), Part("/srv/tg", 0, 0, 0700)},
       Act::kAsRoot},
      {"through a sticky directory", {root, tmp, Part("/tmp/tg", 0, 0, 0755)}, Act::kAsRoot},
      {"through the BBS's directory",
       {root, Part("/srv", 0, 0, 0755), Part("/srv/b", kBbs, 0, 0755)},
       Act::kAsUser},
      {"through a directory everyone writes", {root, Part("/srv", 0, 0, 0777)}, Act::kRefuse},
      {"through one another group writes", {root, Part("/srv", 0, kBbs, 0775)}, Act::kRefuse},
      {"through one root's group writes", {root, Part("/srv", 0, 0, 0775)}, Act::kAsRoot},
      {"nothing on the way", {}, Act::kAsRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RootPlan plan = PlanForMessageDirectory(c.on_the_way);
    EXPECT_EQ(plan.act, c.act) << plan.reason;
    if (c.act == Act::kAsUser) {
      EXPECT_EQ(plan.uid, kBbs);
      // The reason must name the directory that decided, not merely one on the way.
      EXPECT_NE(plan.reason.find("/srv/b"), std::string::npos) << plan.reason;
    }
  }
}

}  // namespace
}  // namespace quorvane
