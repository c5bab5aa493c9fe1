// Whole runs over a scratch board directory, with faults injected under the file services:
// each failure ends the run with its report and status, and no file holds anything but
// complete replacements.
#include "run/program.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>

#include "run/options.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// Four places, one of them capitalised and two followed by punctuation. Each word is as long as
// its beep word, so the two texts have the same length and compare byte for byte.
constexpr char kBoard[] = "Damn this heck of a board. damn! heck.";
constexpr char kCensored[] = "BEEP this BEEP of a board. BEEP! BEEP.";


class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : posix_(MakeHostFileSystem()), faults_(*posix_) {
    faults_.SetCurrentDirectory(scratch_.Path());
    scratch_.Write("QUORVANE.TXT", "damn\r\nheck\r\n");
    scratch_.MakeDirectory("MSGS");
    scratch_.Write("MSGS/GENERAL.BRD", kBoard);
    scratch_.Write("STATUS.DAT", StatusDat("MSGS\\"));
  }

  int Run(std::vector<std::string> arguments, std::map<std::string, std::string> env = {}) {
    // The host holds references to the fixture's file system and sinks, so what is written can be
    // examined after the host is gone. No options are passed: a test that needs some builds its
    // own host.
    Host host{faults_, FakeEnvironment(std::move(env)), out_, err_, ConsoleSettings{},
              ConsoleHandles{}};
    return RunProgram(arguments, host);
  }

  /// The report that ends the output, or "" when it ends with none: its text before
  /// " in module QUORVANE at address SSSS:OOOO".
  std::string Report() const {
    const std::string& out = out_.bytes;
    constexpr std::string_view kLocation = " in module QUORVANE at address ";
    constexpr size_t kAddress = 9;  // SSSS:OOOO
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) return "";
    // The search starts one byte before the final line end, so it finds the line end in front of
    // the last line, not the one that closes it.
    size_t start = out.rfind("\r\n", out.size() - 3);
    size_t location = out.rfind(kLocation);
    // The location must lie in the last line and, with its address and line end, reach exactly to
    // the end of the output; a report followed by more text does not count.
    if (start == std::string::npos || location == std::string::npos || location < start ||
        location + kLocation.size() + kAddress + 2 != out.size()) {
      return "";
    }
    std::string address = out.substr(location + kLocation.size(), kAddress);
    for (size_t i = 0; i < kAddress; ++i) {
      bool hex = std::isdigit(static_cast<unsigned char>(address[i])) ||
                 (address[i] >= 'A' && address[i] <= 'F');
      // Index 4 must be the colon and the other eight upper-case hex digits, so "1A2B:00FF" passes
      // and "1a2b:00ff" does not.
      if (i == 4 ? address[i] != ':' : !hex) return "";
    }
    return out.substr(start + 2, location - start - 2);
  }

  ScratchDirectory scratch_;
  // Declared before `faults_`, which is built on *posix_: members are initialised in the order of
  // declaration.
  std::unique_ptr<FileSystem> posix_;
  FaultFileSystem faults_;
  StringSink out_;
  StringSink err_;
};

TEST_F(ProgramTest, CleanRunsEndWithTheirStatus) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(scratch_.Read("MSGS/GENERAL.BRD"), kCensored);
  EXPECT_NE(out_.bytes.find("Replaced 4 specific words\r\n"), std::string::npos);
  // A named file that does not exist ends the run with 1, and the run must not create it.
  EXPECT_EQ(Run({"nofile.brd"}), 1);
  EXPECT_FALSE(scratch_.Exists("NOFILE.BRD"));
}

struct RunFaultCase {
  // Becomes the test's name, with an underscore for each character that is not a letter or digit;
  // labels must still differ after that.
  const char* label;
  std::vector<std::string> arguments;
  std::function<void(FaultFileSystem&)> inject;
  int status;
  // The text before the location; "" where the run must end without a report.
  const char* report;
  bool board_changed;
};

// ProgramTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RunFaultTest : public ProgramTest, public ::testing::WithParamInterface<RunFaultCase> {};

TEST_P(RunFaultTest, EndsWithItsReportAndLosesNothing) {
  const RunFaultCase& c = GetParam();
  c.inject(faults_);
  EXPECT_EQ(Run(c.arguments), c.status) << out_.bytes;
  EXPECT_EQ(Report(), c.report) << out_.bytes;
  std::string board = scratch_.Read("MSGS/GENERAL.BRD");
  // There is no third outcome: the board is wholly censored or wholly as it was. That holds even
  // where a write put out 2 bytes of a word and the next one failed.
  EXPECT_EQ(board, c.board_changed ? kCensored : kBoard);
  // Every descriptor the run opened is closed again.
  int opens = 0, closes = 0;
  // Opens count only when they gave a descriptor, closes whatever they returned: the case whose
  // close fails must not try it again.
  for (const CallRecord& record : faults_.calls()) {
    if (record.call == Call::kOpen && record.result >= 0) ++opens;
    if (record.call == Call::kClose) ++closes;
  }
  EXPECT_EQ(opens, closes);
}

// Without operands the run takes its boards from the directory named in STATUS.DAT; with one it
// handles just that file. The operand's backslash and lower case must still lead to
// MSGS/GENERAL.BRD.
const std::vector<std::string> kBoardMode = {};
const std::vector<std::string> kSingle = {"msgs\\general.brd"};

void Nothing(FaultFileSystem&) {}

// Call numbers start at 1 in each case, as each has its own fixture. The word list takes two opens
// and two closes, so a single file's close is the third; in board mode STATUS.DAT is the third
// open and the board the fourth. The same error can end differently by place: a board gone after
// the listing is passed over with status 0, while a missing directory gives 76.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunFaultTest,
    ::testing::Values(
        RunFaultCase{"word list unreadable", kBoardMode,
                  [](FaultFileSystem& f) { f.FailCall(Call::kOpen, 1, EIO); }, 57,
                  "Device I/O error", false},
        RunFaultCase{"read fails", kSingle, [](FaultFileSystem& f) { f.FailCall(Call::kRead, 2, EIO); },
                  57, "Device I/O error", false},
        RunFaultCase{"write refused by a read-only medium", kSingle,
                  [](FaultFileSystem& f) { f.FailCall(Call::kWrite, 1, EROFS); }, 70,
                  "Permission denied", false},
        RunFaultCase{"short write completed", kSingle,
                  [](FaultFileSystem& f) { f.ShortenCall(Call::kWrite, 1, 2); }, 0, "", true},
        RunFaultCase{"short write then no space", kSingle,
                  [](FaultFileSystem& f) {
                    f.ShortenCall(Call::kWrite, 1, 2);
                    f.FailCall(Call::kWrite, 2, ENOSPC);
                  },
                  61, "Disk full", false},
        RunFaultCase{"short write then nothing", kSingle,
                  [](FaultFileSystem& f) {
                    // A write that takes no bytes counts as a full disk: status 61, as with
                    // ENOSPC.
                    f.ShortenCall(Call::kWrite, 1, 2);
                    f.ShortenCall(Call::kWrite, 2, 0);
                  },
                  61, "Disk full", false},
        RunFaultCase{"disk full", kBoardMode,
                  [](FaultFileSystem& f) { f.FailCall(Call::kWrite, 1, ENOSPC); }, 61, "Disk full",
                  false},
        RunFaultCase{"write to a file open for reading", kSingle,
                  [](FaultFileSystem& f) { f.FailCall(Call::kWrite, 1, EBADF); }, 75,
                  "Path/File access error", false},
        RunFaultCase{"board open denied everywhere", kBoardMode,
                  [](FaultFileSystem& f) {
                    // word list (2 opens), STATUS.DAT: then the board's three accesses
                    f.FailCall(Call::kOpen, 4, EACCES, true);
                  },
                  75, "Path/File access error", false},
        RunFaultCase{"directory locked", kBoardMode,
                  [](FaultFileSystem& f) { f.FailCall(Call::kList, 1, EBUSY); }, 70,
                  "Permission denied", false},
        RunFaultCase{"board vanished after the listing", kBoardMode,
                  [](FaultFileSystem& f) { f.FailCall(Call::kOpen, 4, ENOENT); }, 0, "", false},
        RunFaultCase{"close fails at the end", kSingle,
                  [](FaultFileSystem& f) { f.FailCall(Call::kClose, 3, EIO); }, 57,
                  "Device I/O error", true},
        RunFaultCase{"missing directory", {"nodir\\x.brd"}, Nothing, 76, "Path not found", false},
        RunFaultCase{"control character in the name", {"A\x01" "B"}, Nothing, 64, "Bad file name",
                  false},
        RunFaultCase{"wildcard in the name", {"*.BRD"}, Nothing, 64, "Bad file name", false},
        RunFaultCase{"unmapped drive", {"Q:\\TG\\X.BRD"}, Nothing, 68, "Device unavailable",
                  false}),
    [](const ::testing::TestParamInfo<RunFaultCase>& info) {
      std::string name;
      for (char c : std::string(info.param.label)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST_F(ProgramTest, FailureOnAnEmptyLineLeavesItEmpty) {
  scratch_.Write("STATUS.DAT", StatusDat("NOWHERE\\"));
  EXPECT_EQ(Run({}), 76);
  EXPECT_EQ(Report(), "Path not found");
  // the title's empty line, then the report's own line end, then the report
  EXPECT_NE(out_.bytes.find(" hosts\r\n\r\n\r\nPath not found in module"),
            std::string::npos);
}

TEST_F(ProgramTest, FailureDuringTheEndStepsIsReportedAfterTheFirst) {
  faults_.FailCall(Call::kWrite, 1, EROFS);
  faults_.FailCall(Call::kClose, 3, EIO);  // the single file's close, after the word list's two
  // The refused write alone would give 70; the failure in the end steps comes later and sets the
  // status.
  EXPECT_EQ(Run(kSingle), 57);
  size_t first = out_.bytes.find("\r\nPermission denied in module QUORVANE at address ");
  size_t second = out_.bytes.find("\r\nDevice I/O error in module QUORVANE at address ");
  ASSERT_NE(first, std::string::npos) << out_.bytes;
  ASSERT_NE(second, std::string::npos) << out_.bytes;
  EXPECT_LT(first, second);
  // both name the place of the failure that began the end steps
  auto address_after = [this](size_t from) {
    // Skips the 8 characters of "address " and takes the 9 of SSSS:OOOO.
    return out_.bytes.substr(out_.bytes.find("address ", from) + 8, 9);
  };
  EXPECT_EQ(address_after(first), address_after(second));
  EXPECT_EQ(scratch_.Read("MSGS/GENERAL.BRD"), kBoard);
}

// A file system that runs out of memory when the message directory is listed.
class OutOfMemoryFileSystem : public FaultFileSystem {
 public:
  using FaultFileSystem::FaultFileSystem;
  // Throws where the other faults return an error number, so it reaches RunProgram's handler for
  // std::bad_alloc, which turns it into a Failure.
  int ListDirectory(const std::string&, std::vector<DirectoryEntry>*) override {
    throw std::bad_alloc();
  }
};

TEST_F(ProgramTest, AFailedAllocationIsReportedAsOutOfMemory) {
  OutOfMemoryFileSystem file_system(*posix_);
  // This file system stands in for `faults_`, so the directory the fixture set there has to be set
  // again.
  file_system.SetCurrentDirectory(scratch_.Path());
  Host host{file_system, FakeEnvironment({}), out_, err_, ConsoleSettings{}, ConsoleHandles{}};
  // The vector is spelled out because a bare {} could stand for the argument of either overload.
  EXPECT_EQ(RunProgram(std::vector<std::string>{}, host), 7);
  EXPECT_EQ(Report(), "Out of memory");
  EXPECT_EQ(err_.bytes, "quorvane: out of memory\n");
  EXPECT_EQ(scratch_.Read("MSGS/GENERAL.BRD"), kBoard);
}

TEST_F(ProgramTest, WordListLineTooLong) {
  scratch_.Write("QUORVANE.TXT", std::string(32767, 'x') + "\r\n");
  EXPECT_EQ(Run({}), 5);
  EXPECT_EQ(Report(), "Illegal function call");
}

TEST_F(ProgramTest, WordsLongerThanABlockEndTheirPass) {
  // The board is nothing but x, so each of these words occurs in it, yet the run must leave it
  // untouched and end with 0. The progress goes from 33% straight to 100%.
  for (size_t length : {10001, 10002, 20000}) {
    scratch_.Write("QUORVANE.TXT", std::string(length, 'x') + "\r\n");
    scratch_.Write("X.BRD", std::string(30000, 'x'));
    out_.bytes.clear();
    EXPECT_EQ(Run({"X.BRD"}), 0) << length;
    EXPECT_NE(out_.bytes.find("Analyzing : X.BRD 33%100%\r\n"), std::string::npos) << out_.bytes;
    EXPECT_EQ(scratch_.Read("X.BRD"), std::string(30000, 'x'));
  }
}

// The journal's end line only tells how the run ended: when it does not reach the disk, the
// run's status stands and stderr says so.
TEST_F(ProgramTest, AJournalEndThatDoesNotReachTheDiskIsToldOf) {
  Host host{faults_, FakeEnvironment({}), out_, err_, ConsoleSettings{}, ConsoleHandles{}};
  Options options;
  options.journal = scratch_.Path("clean.jsonl");
  EXPECT_EQ(RunProgram(options, host), 0);
  EXPECT_EQ(err_.bytes, "");
  int syncs = 0;
  for (const CallRecord& record : faults_.calls()) syncs += record.call == Call::kSync;
  // With no syncs counted, the fault below would be set on call 0 and the test would prove
  // nothing.
  ASSERT_GT(syncs, 0);

  // The first run censored the board. Putting the text back gives the second run the same work and
  // so the same number of syncs, which makes its last one number 2 * syncs.
  scratch_.Write("MSGS/GENERAL.BRD", kBoard);
  options.journal = scratch_.Path("torn.jsonl");
  faults_.FailCall(Call::kSync, 2 * syncs, EIO);  // the second run's last: the end line's
  EXPECT_EQ(RunProgram(options, host), 0);
  EXPECT_EQ(scratch_.Read("MSGS/GENERAL.BRD"), kCensored);
  EXPECT_EQ(err_.bytes, "quorvane: journal " + *options.journal +
                            ": its end line did not reach the disk: Input/output error\n");
}

TEST_F(ProgramTest, EachCallSiteReportsItsOwnAddress) {
  auto address = [&] {
    size_t at = out_.bytes.rfind("address");
    std::string shown = at == std::string::npos ? "no address" : out_.bytes.substr(at);
    // Cleared so that the next search sees only the next run's output.
    out_.bytes.clear();
    return shown;
  };
  faults_.FailCall(Call::kOpen, 1, EIO);
  Run({});
  const std::string open_site = address();
  // Two runs that both ended without a report would otherwise compare equal below.
  EXPECT_NE(open_site, "no address");
  // The same failure at the same place: the same address, run after run. Calls are counted
  // across runs.
  int opens = 0;
  // Failed opens count too, since the fault's numbering includes them; opens + 1 is then the next
  // run's first open, the one that failed before.
  for (const CallRecord& record : faults_.calls()) opens += record.call == Call::kOpen;
  faults_.FailCall(Call::kOpen, opens + 1, EIO);
  Run({});
  EXPECT_EQ(address(), open_site);
  // A failure somewhere else: another address.
  scratch_.Write("STATUS.DAT", StatusDat("NOWHERE\\"));
  // No fault is due in this run: it gets past the word list and fails on the missing directory.
  Run({});
  const std::string other_site = address();
  EXPECT_NE(other_site, "no address");
  EXPECT_NE(other_site, open_site);
}

}  // namespace
}  // namespace quorvane
