// The places left alone as warned of: each of the first kPlacesNamed named, the rest counted on
// one line.
#include "run/left_alone.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace quorvane {
namespace {

// The warnings for `count` places left alone (the fourth one locked), one per line.
std::vector<std::string> Warnings(int64_t count) {
  StringSink sink;
  Diagnostics diagnostics(sink);
  LeftAlone left_alone(diagnostics, "/x/B.BRD");
  for (int64_t i = 0; i < count; ++i) {
    left_alone.Tell(i * 10, i == 3 ? PlaceState::kLocked : PlaceState::kChanged);
  }
  left_alone.Finish();
  EXPECT_EQ(left_alone.count(), count);
  diagnostics.WriteWarnings();
  std::vector<std::string> lines;
  std::istringstream text(sink.bytes);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST(LeftAloneTest, NamesTwentyPlacesAndCountsTheRest) {
  const std::string changed = "changed by another program during the run";
  struct Case {
    int64_t places;
    size_t lines;
    std::string last;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, "quorvane: /x/B.BRD: offset 0 left alone: " + changed},
      {20, 20, "quorvane: /x/B.BRD: offset 190 left alone: " + changed},
      {21, 21, "quorvane: /x/B.BRD: 1 more places left alone: " + changed},
      {25, 21, "quorvane: /x/B.BRD: 5 more places left alone: " + changed},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Warnings(c.places);
    ASSERT_EQ(lines.size(), c.lines) << c.places;
    if (c.lines == 0) continue;
    EXPECT_EQ(lines.back(), c.last) << c.places;
    if (c.places >= 4) {
      EXPECT_EQ(lines[3], "quorvane: /x/B.BRD: offset 30 left alone: " + changed +
                              " (another program holds a lock on it)");
    }
  }
}

}  // namespace
}  // namespace quorvane
