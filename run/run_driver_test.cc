#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <vector>


#include "engine/beep_word.h"
#include "run/censor_pass.h"

namespace quorvane {
namespace {

TEST(SingleFileProgressColumnTest, OneBlankAfterTheNameButNeverPastTheLastField) {
  EXPECT_EQ(SingleFileProgressColumn("GENERAL.BRD", 80), 25);
  EXPECT_EQ(SingleFileProgressColumn("GENERAL.BRD  ", 80), 27);
  EXPECT_EQ(SingleFileProgressColumn(std::string(63, 'A'), 80), 77);
  EXPECT_EQ(SingleFileProgressColumn(std::string(200, 'A'), 80), 77);
  EXPECT_EQ(SingleFileProgressColumn(std::string(200, 'A'), 132), 129);
}

TEST(BeepWordTest, AnyLength) {
  EXPECT_EQ(BeepWord(3), "BEP");
  EXPECT_EQ(BeepWord(4), "BEEP");
  EXPECT_EQ(BeepWord(11), "BEEEEEEEEEP");
  EXPECT_EQ(BeepWord(12), "BEEEEEEEEEEP");
}

// Halfway cases, the largest numerators and lengths, the edge of the 32-bit figure, and the
// empty divisor.
TEST(PercentageTest, RoundsHalfToEvenAndFailsOutsideTheFigure) {
  constexpr FailureCode kNone = 0;
  struct Case {
    int64_t numerator, file_length, word_count;
    int32_t figure;
    FailureCode code;
  };
  const Case cases[] = {
      {25, 100, 2, 12, kNone},  // 12.5
      {27, 100, 2, 14, kNone},  // 13.5
      {0, 100, 2, 0, kNone},
      {int64_t{3} << 40, int64_t{3} << 40, 20, 5, kNone},
      {INT64_MAX, INT64_MAX, 1, 100, kNone},
      {INT64_MAX, INT64_MAX / 20, 20, 100, kNone},
      {int64_t{1} << 55, int64_t{25} << 58, 1, 0, kNone},  // 0.5
      {int64_t{3} << 55, int64_t{25} << 58, 1, 2, kNone},  // 1.5
      {21474836, 1, 1, 2147483600, kNone},
      {21474837, 1, 1, 0, kOverflow},
      {INT64_MAX, 1, 1, 0, kOverflow},
      {1, 0, 1, 0, kDivisionByZero},
      {0, 0, 1, 0, kOverflow},
      {1, 5, 0, 0, kDivisionByZero},
  };
  for (const Case& c : cases) {
    FailureCode code = kNone;
    int32_t figure = 0;
    try {
      figure = Percentage(c.numerator, c.file_length, c.word_count);
    } catch (const Failure& failure) {
      code = failure.code();
    }
    EXPECT_EQ(code, c.code) << c.numerator << " / " << c.file_length << " x " << c.word_count;
    if (c.code == kNone) {
      EXPECT_EQ(figure, c.figure) << c.numerator;
    }
  }
}


// Walked run by run, every block of a run shows its first block's figure and the next run
// starts on another: figures that change every block or never, halfway cases that round to
// even, numerators past 2^53, a run that ends where the figure leaves the 32-bit range, and
// random runs.
TEST(PercentageTest, BlocksAtFigureEndsEachRunWhereTheFigureChanges) {
  struct Case {
    int64_t first, step, count, file_length, word_count;
  };
  std::vector<Case> cases = {
      {10000, 10000, 500, 1'300'000, 2000},         // one figure
      {10000, 10000, 500, 130'000, 20},             // a few
      {1, 1, 1000, 100, 1},                         // a figure every block
      {25, 50, 40, 100, 2},                         // every numerator halfway: 12.5, 37.5, ...
      {5, 10, 1000, 1000, 1},                       // halfway, one in two rounding down
      {int64_t{1} << 54, 3, 5000, int64_t{1} << 56, 1},  // numerators past 2^53
      {21474000, 1, 2000, 1, 1},                    // into overflow after 836 blocks
      {21474837, 1, 5, 1, 1},                       // overflow from the first block
      {0, 7, 0, 100, 1},                            // no blocks
  };
  uint64_t random = 27;
  auto next = [&](int64_t below) {
    random = random * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((random >> 33) % static_cast<uint64_t>(below));
  };
  for (int i = 0; i < 300; ++i) {
    cases.push_back({next(1'000'000), 1 + next(20'000), 1 + next(3000), 1 + next(5'000'000),
                     1 + next(3000)});
  }
  auto figure = [](const Case& c, int64_t i) -> int64_t {
    try {
      return Percentage(c.first + i * c.step, c.file_length, c.word_count);
    } catch (const Failure&) {
      return -1;  // fails: a run of its own
    }
  };
  int64_t changes = 0;
  for (const Case& c : cases) {
    for (int64_t i = 0; i < c.count;) {
      const int64_t same = BlocksAtFigure(c.first + i * c.step, c.step, c.count - i,
                                          c.file_length, c.word_count);
      ASSERT_GE(same, 1) << c.first << " block " << i;
      ASSERT_LE(i + same, c.count) << c.first << " block " << i;
      const int64_t shown = figure(c, i);
      if (shown < 0) {
        ASSERT_EQ(same, 1) << c.first << " block " << i;
      }
      for (int64_t k = i; k < i + same; ++k) {
        ASSERT_EQ(figure(c, k), shown) << c.first << " block " << k << " of the run at " << i;
      }
      if (i + same < c.count && shown >= 0) {
        ASSERT_NE(figure(c, i + same), shown) << c.first << " block " << i + same;
        ++changes;
      }
      i += same;
    }
    EXPECT_EQ(BlocksAtFigure(c.first, c.step, 0, c.file_length, c.word_count), 0);
  }
  EXPECT_GT(changes, 3000);
}

}  // namespace
}  // namespace quorvane
