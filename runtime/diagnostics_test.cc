// The run's lines on stderr: held until the run's end, then written after what stdout shows
// there, so that on a terminal (one stream for both) they never break into the display.
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>

#include "runtime/run_end.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

class DiagnosticsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so posix_ exists before files_ dereferences it, and
  // end_ comes last because it takes the other objects. console_ and diagnostics_ share screen_,
  // which lets one string comparison check the order of both outputs.
  DiagnosticsTest()
      : posix_(MakeHostFileSystem()),
        files_(*posix_, FakeEnvironment({})),
        console_(ConsoleSettings{}, screen_),
        diagnostics_(screen_),
        end_(console_, files_, diagnostics_, ConsoleHandles{}) {}

  std::unique_ptr<FileSystem> posix_;
  Files files_;
  StringSink screen_;  // stdout and stderr on one terminal
  Console console_;
  Diagnostics diagnostics_;
  RunEnd end_;
};

TEST_F(DiagnosticsTest, WarningsFollowTheSummary) {
  diagnostics_.Warn("first");
  console_.PrintText("summary", true);
  diagnostics_.Warn("second");
  EXPECT_EQ(screen_.bytes, "");
  EXPECT_EQ(end_.EndRun(kExitSummary), kExitSummary);
  // Both warnings follow the summary although "first" was given before it. Console lines end in CR
  // LF, diagnostics lines in LF alone.
  EXPECT_EQ(screen_.bytes, "summary\r\nquorvane: first\nquorvane: second\n");
}

TEST_F(DiagnosticsTest, ExplanationFollowsTheReportThenTheWarnings) {
  struct Case {
    const char* held;
    const char* own;
    const char* line;
  };
  for (const Case& c :
       {Case{"held reason", "", "quorvane: held reason\n"},
        Case{"held reason", "own reason", "quorvane: own reason\n"}, Case{"", "", ""}}) {
    // One fixture serves all three rounds, so only the captured bytes are reset here; a warning
    // left over from an earlier round would show up twice.
    screen_.bytes.clear();
    diagnostics_.Warn("a warning");
    // The last round gives no explanation at all. It would print "held reason" if the second
    // round, where the failure's own text won, had not also dropped the held one.
    if (*c.held) diagnostics_.Explain(c.held);
    EXPECT_EQ(end_.FailRun(Failure(kDeviceIoError, CallSite{0x1234, 0x5678}, c.own)), 57);
    EXPECT_EQ(screen_.bytes, "\r\nDevice I/O error in module QUORVANE at address 1234:5678\r\n" +
                                 std::string(c.line) + "quorvane: a warning\n");
  }
}

TEST_F(DiagnosticsTest, ControlBytesOfNamesAreWrittenAsQuestionMarks) {
  diagnostics_.Warn("board MSGS\\A\x1b[2JB\x7f\x01.BRD vanished");
  diagnostics_.Explain("cannot read T\rX\n.BRD (/bbs/t\tx\x9b\xc3\xa9.brd): Input/output error");
  end_.FailRun(Failure(kDeviceIoError, CallSite{0x1234, 0x5678}));
  // ESC, 0x7F, 0x01, tab, CR and LF each turn into one "?", while the printable "[2J" after ESC
  // stays. Bytes from 128 up, such as 0x9B and the pair C3 A9, pass unchanged.
  EXPECT_EQ(screen_.bytes,
            "\r\nDevice I/O error in module QUORVANE at address 1234:5678\r\n"
            "quorvane: cannot read T?X?.BRD (/bbs/t?x\x9b\xc3\xa9.brd): Input/output error\n"
            "quorvane: board MSGS\\A?[2JB??.BRD vanished\n");
}

TEST_F(DiagnosticsTest, ACleanRunWritesNothing) {
  console_.PrintText("summary", true);
  end_.EndRun(kExitSummary);
  EXPECT_EQ(screen_.bytes, "summary\r\n");
}

}  // namespace
}  // namespace quorvane
