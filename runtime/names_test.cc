#include "runtime/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/fault_file_system.h"
#include "testing/test_support.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

// A board directory mapped as drive C, its own current directory "work", and drive D elsewhere.
class NamesTest : public testing::Test {
 protected:
  NamesTest() : posix_(MakeHostFileSystem()), file_system_(*posix_) {
    scratch_.MakeDirectory("work/Sub");
    scratch_.MakeDirectory("d");
    scratch_.Write("work/lower.txt", "");
    scratch_.Write("work/Mixed.brd", "");
    scratch_.Write("work/mIxed.brd", "");
    scratch_.Write("work/UP.TXT", "");
    scratch_.Write("work/up.txt", "");
    scratch_.Write("work/Sub/inner.txt", "");
    file_system_.SetCurrentDirectory(scratch_.Path("work"));
    environment_ = FakeEnvironment(
        {{"QUORVANE_DRIVE_C", scratch_.Path()}, {"QUORVANE_DRIVE_D", scratch_.Path("d") + "/"}});
  }

  std::string Resolve(std::string_view name, NameUse use = NameUse::kOpen) {
    return ResolveName(name, use, file_system_, environment_);
  }

  ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> posix_;
  FaultFileSystem file_system_;
  Environment environment_;
};

TEST_F(NamesTest, ResolvesComponentsCaseInsensitively) {
  // Where the host folds case (Windows), the upper-case spelling is there whenever the file is,
  // so it is the one found; where it does not, the spelling the directory holds.
  struct Case {
    std::string name;
    std::string expected;  // relative to the scratch directory
    std::string folded = {};  // the same where the host folds case, when it differs
  } cases[] = {
      {"file.txt", "work/FILE.TXT"},                      // missing: the upper-case spelling
      {"LOWER.TXT", "work/lower.txt", "work/LOWER.TXT"},  // the only spelling there is
      {"mixed.brd", "work/Mixed.brd", "work/MIXED.BRD"},  // first in byte order: 'M' before 'm'
      {"up.txt", "work/UP.TXT"},  // the upper-case spelling wins when it exists
      {"sub\\INNER.TXT", "work/Sub/inner.txt", "work/SUB/INNER.TXT"},
      {"sub/inner.txt", "work/Sub/inner.txt", "work/SUB/INNER.TXT"},
      {"sub//new", "work/Sub/NEW", "work/SUB/NEW"},
      {".\\a", "work/A"},
      {"sub\\..\\x", "work/X"},
      {"..\\WORK\\lower.txt", "work/lower.txt", "WORK/LOWER.TXT"},
      {"\\top", "TOP"},  // root of the current drive, C
      {"/work/sub/", "work/Sub", "WORK/SUB"},
      {"c:\\work\\lower.txt", "work/lower.txt", "WORK/LOWER.TXT"},
      {"c:x", "work/X"},  // C holds the current directory
      {"d:x", "d/X"},     // D does not: its root
      {"D:", "d"},
      {"d:\\", "d"},
  };
  for (const Case& c : cases) {
    const std::string expected =
        c.folded.empty() ? c.expected : scratch_.Spelt(c.expected, c.folded);
    EXPECT_EQ(Resolve(c.name), scratch_.Path(expected)) << c.name;
  }
}

TEST_F(NamesTest, ADriveDirectoryHoldsNoSiblingWhoseNameItBegins) {
  // Drive D is scratch/dos; scratch/dosbox, beside it, is on drive C.
  scratch_.MakeDirectory("dos/sub");
  scratch_.MakeDirectory("dosbox/sub");
  environment_ = FakeEnvironment(
      {{"QUORVANE_DRIVE_C", scratch_.Path()}, {"QUORVANE_DRIVE_D", scratch_.Path("dos")}});
  struct Case {
    const char* current;
    std::string name;
    std::string expected;  // relative to the scratch directory
  } cases[] = {
      {"dosbox/sub", "\\top", "TOP"},  // the root of drive C, not of D
      {"dosbox/sub", "d:x", "dos/X"},   // D does not hold the current directory
      {"dosbox/sub", "x", "dosbox/sub/X"},
      {"dos/sub", "\\top", "dos/TOP"},
      {"dos/sub", "d:x", "dos/sub/X"},
      {"dos", "..\\x", ""},  // above the root of D
  };
  for (const Case& c : cases) {
    file_system_.SetCurrentDirectory(scratch_.Path(c.current));
    if (c.expected.empty()) {
      EXPECT_EQ(FailureOf([&] { Resolve(c.name); }), kBadFileName) << c.current << " " << c.name;
    } else {
      EXPECT_EQ(Resolve(c.name), scratch_.Path(c.expected)) << c.current << " " << c.name;
    }
  }
}

TEST_F(NamesTest, KeepsTheCurrentDirectoryAsTheHostSpellsIt) {
  // A sibling "WORK" would win a case-insensitive lookup; the current directory is not looked up.
  // (Where the host folds case, "WORK" is "work" itself, and "lower.txt" is found as spelt here.)
  scratch_.MakeDirectory("WORK");
  EXPECT_EQ(Resolve("lower.txt"),
            scratch_.Path(scratch_.Spelt("work/lower.txt", "work/LOWER.TXT")));
  EXPECT_EQ(Resolve("..\\work\\lower.txt"), scratch_.Path("WORK/LOWER.TXT"));
}

TEST_F(NamesTest, RefusesBadNames) {
  struct Case {
    std::string name;
    NameUse use;
    FailureCode expected;
  } cases[] = {
      {"", NameUse::kOpen, kBadFileNameOrNumber},
      {"", NameUse::kErase, kBadFileNameOrNumber},
      {std::string("a\x01z"), NameUse::kErase, kBadFileName},
      {"tab\there", NameUse::kOpen, kBadFileName},
      {"*.brd", NameUse::kOpen, kBadFileName},
      {"what?", NameUse::kOpen, kBadFileName},
      {"..\\..\\x", NameUse::kOpen, kBadFileName},  // above the root of drive C
      {"\\..", NameUse::kErase, kBadFileName},
      {"d:..", NameUse::kDirectory, kBadFileName},
      {"e:x", NameUse::kOpen, kDeviceUnavailable},
      {"1:x", NameUse::kOpen, kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf([&] { Resolve(c.name, c.use); }), c.expected) << c.name;
  }
}

TEST_F(NamesTest, WildcardsPassWhereNothingIsOpened) {
  EXPECT_EQ(Resolve("*.brd", NameUse::kErase), scratch_.Path("work/*.BRD"));
  EXPECT_EQ(Resolve("a?", NameUse::kDirectory), scratch_.Path("work/A?"));
}

TEST_F(NamesTest, UnknownCurrentDirectory) {
  file_system_.SetCurrentDirectory("");
  EXPECT_EQ(FailureOf([&] { Resolve("x"); }), kDeviceUnavailable);
  EXPECT_EQ(Resolve("c:x"), scratch_.Path("X"));  // the drive's root stands in
  EXPECT_EQ(Resolve("\\x"), "/X");                // no drive holds it: the host's root
}

TEST_F(NamesTest, UnmappedCurrentDirectoryHasTheHostRoot) {
  environment_ = FakeEnvironment({});
  EXPECT_EQ(FailureOf([&] { Resolve("c:x"); }), kDeviceUnavailable);
  // The host's "/tmp" (or wherever the scratch lies) is found from its upper-case spelling.
  std::string first = scratch_.Path().substr(0, scratch_.Path().find('/', 1));  // "/tmp"
  // qemu's user-mode emulation with a library root (-L) lists that root for "/".
  std::error_code error;
  if (std::ranges::none_of(std::filesystem::directory_iterator("/", error), [&](const auto& e) {
        return "/" + e.path().filename().string() == first;
      })) {
    GTEST_SKIP() << "the listing of / does not hold " << first;
  }
  EXPECT_EQ(Resolve("\\" + UpperCase(first.substr(1))), first);
}

TEST_F(NamesTest, ADriveVariableWithALowerCaseLetterMapsTheDrive) {
  ScratchDirectory other;
  other.Write("X", "");
  // The upper-case spelling wins where both are set.
  environment_ = FakeEnvironment({{"QUORVANE_DRIVE_e", other.Path()},
                                  {"QUORVANE_DRIVE_C", scratch_.Path()},
                                  {"QUORVANE_DRIVE_c", other.Path()}});
  EXPECT_EQ(Resolve("e:\\x"), other.Path("X"));
  EXPECT_EQ(Resolve("E:\\X"), other.Path("X"));
  EXPECT_EQ(Resolve("c:\\x"), scratch_.Path("X"));
}

TEST_F(NamesTest, ReportsTheCallersPlace) {
  Where here = Where::current();
  try {
    ResolveName("e:x", NameUse::kOpen, file_system_, environment_, here);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.site(), CallSite::From(here));
  }
}

TEST_F(NamesTest, ADirectoryThatCannotBeListedFails) {
  // The upper-case spelling is missing, so the directory must be listed to find "lower.txt";
  // guessing "LOWER.TXT" instead would let an open make a second, empty file. Where the host
  // folds case, "LOWER.TXT" is found at once: a missing name is what makes the listing there.
  const std::string name = scratch_.Spelt("lower.txt", "missing.txt");
  struct Case {
    int error;
    FailureCode failure;
  };
  for (Case c : {Case{EIO, kDeviceIoError}, Case{EACCES, kPathFileAccessError},
                 Case{EBUSY, kPermissionDenied}}) {
    FaultFileSystem faults(*posix_);
    faults.SetCurrentDirectory(scratch_.Path("work"));
    faults.FailCall(Call::kList, 1, c.error);
    EXPECT_EQ(FailureOf([&] { ResolveName(name, NameUse::kOpen, faults, environment_); }),
              c.failure)
        << c.error;
  }
  // A directory that is not there has nothing to list: the name is taken as written.
  EXPECT_EQ(Resolve("nodir\\x.txt"), scratch_.Path("work") + "/NODIR/X.TXT");
  // Nor one whose name is too long for the host to look it up.
  std::string overlong(300, 'z');
  EXPECT_EQ(Resolve(overlong + "\\x"), scratch_.Path("work") + "/" + UpperCase(overlong) + "/X");
}

}  // namespace
}  // namespace quorvane
