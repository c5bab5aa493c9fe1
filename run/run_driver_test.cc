#include "run/run_driver.h"

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace quorvane
