/*
 * Checks the progress column, the replacement text and the percentage at their limits, without
 * opening a board file.
 */
#include "censor/run_driver.h"

#include <gtest/gtest.h>

#include "censor/censor_pass.h"

namespace quorvane {
namespace {

// The column is the name's length plus 14, trailing blanks included, capped at the width less 3:
// 11 gives 25, and 200 gives 77 on 80 columns.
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

TEST(PercentageTest, RoundsHalfToEvenAndFailsOnEmptyDivisor) {
  EXPECT_EQ(Percentage(25, 100, 2), 12);   // 12.5
  EXPECT_EQ(Percentage(27, 100, 2), 14);   // 13.5
  // Both operands exceed 32 bits; only the quotient has to fit.
  EXPECT_EQ(Percentage(int64_t{3} << 40, int64_t{3} << 40, 20), 5);
  try {
    Percentage(1, 0, 1);
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kDivisionByZero);
  }
}

}  // namespace
}  // namespace quorvane
