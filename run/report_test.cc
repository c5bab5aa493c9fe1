#include "run/report.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace quorvane {
namespace {

const Where kCallerSite = Where::current();

// A percentage field is written where the caller asks, and a field that cannot be placed
// reports the caller's address, not the report's: the censor passes and the engine's progress
// share one.
TEST(ReportFieldTest, WritesTheFieldAndFailsAtTheCallersAddress) {
  StringSink sink;
  Console console(ConsoleSettings{}, sink);
  Report::Field(console, 27).Show(20, kCallerSite);
  Report::Field(console, 27).ShowEach(40, 2, kCallerSite);
  console.Flush();
  EXPECT_EQ(sink.bytes, " 20% 40% 40%");
  struct Case {
    const char* name;
    void (*show)(Report::Field&);
  };
  const Case cases[] = {
      {"one field", [](Report::Field& f) { f.Show(5, kCallerSite); }},
      {"a field for each block", [](Report::Field& f) { f.ShowEach(5, 3, kCallerSite); }},
  };
  for (const Case& c : cases) {
    Report::Field off_the_line(console, 81);
    try {
      c.show(off_the_line);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kIllegalFunctionCall) << c.name;
      EXPECT_EQ(failure.site(), CallSite::From(kCallerSite)) << c.name;
    }
  }
  console.Flush();
  EXPECT_EQ(sink.bytes, " 20% 40% 40%") << "a field that fails writes nothing";
}

// On the screen the title and the name of the file under way are shown as soon as they are
// written, not when the next write falls due: a slow read after them leaves nothing unshown.
TEST(ReportTest, TheTitleAndTheFileUnderWayAreOnTheScreenAtOnce) {
  struct Case {
    const char* name;
    bool progress_fields;
    void (*write)(Report&);
    const char* shown;
  };
  const Case cases[] = {
      {"the title", true, [](Report& r) { r.Title(); }, "Telegard Message Base Censor Utility"},
      {"a board", true, [](Report& r) { r.StartBoard("GENERAL.BRD"); },
       "Analyzing : GENERAL.BRD"},
      {"a board, no fields", false, [](Report& r) { r.StartBoard("GENERAL.BRD"); },
       "Analyzing : GENERAL.BRD"},
      {"the single file", true, [](Report& r) { r.StartFile("notes.txt"); },
       "Analyzing : NOTES.TXT"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    Console console(ConsoleSettings{Destination::kScreen, 80, true}, sink);
    console.Flush();  // the next write falls due 40 ms from now
    Report report(console, c.progress_fields);
    c.write(report);
    EXPECT_NE(sink.bytes.find(c.shown), std::string::npos) << c.name << ": " << sink.bytes;
  }
}

}  // namespace
}  // namespace quorvane
