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

}  // namespace
}  // namespace quorvane
