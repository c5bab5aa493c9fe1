#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <random>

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

TEST(PercentageTest, RoundsHalfToEvenAndFailsOnEmptyDivisor) {
  EXPECT_EQ(Percentage(25, 100, 2), 12);   // 12.5
  EXPECT_EQ(Percentage(27, 100, 2), 14);   // 13.5
  EXPECT_EQ(Percentage(int64_t{3} << 40, int64_t{3} << 40, 20), 5);
  try {
    Percentage(1, 0, 1);
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kDivisionByZero);
  }
}

// Rising numerators, by steps of one (every halfway case of small files), of a block, of
// irregular lengths, and near the top of large files: always the figure Percentage gives.
TEST(RisingPercentageTest, GivesWhatPercentageGives) {
  struct Case {
    int64_t file_length, word_count, first, step, count;
  };
  const Case cases[] = {
      {100, 2, 0, 1, 201},
      {8, 3, 1, 1, 30},
      {25000, 2, 10000, 10000, 6},
      {268435450, 20, 9997, 9997, 540000},
      {int64_t{3} << 40, 20, (int64_t{3} << 40) * 20 - 5000, 1, 6000},
      {999999937, 7, 1, 1234567, 5700},
  };
  std::mt19937_64 random(6);
  for (const Case& c : cases) {
    for (bool irregular : {false, true}) {
      RisingPercentage rising(c.file_length, c.word_count);
      int64_t numerator = c.first;
      for (int64_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(rising.Of(numerator), Percentage(numerator, c.file_length, c.word_count))
            << c.file_length << " " << c.word_count << " at " << numerator;
        numerator += irregular ? static_cast<int64_t>(random() % (2 * c.step + 1)) : c.step;
      }
    }
  }
  // A numerator that falls back is computed afresh.
  RisingPercentage rising(100, 2);
  EXPECT_EQ(rising.Of(150), 75);
  EXPECT_EQ(rising.Of(25), 12);
}

}  // namespace
}  // namespace quorvane
