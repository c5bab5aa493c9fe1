/*
 * Pins down the rounding and the failure codes of the percentage arithmetic at their edges.
 */
#include "runtime/arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

TEST(RoundToInt32Test, HalfwayGoesToEven) {
  struct Case {
    double x;
    int32_t expected;
  };
  // 99.5 and 100.5 both give 100, the even neighbour; 2147483647.4 still rounds down into range.
  const Case cases[] = {{0.5, 0},   {1.5, 2},     {2.5, 2},          {99.5, 100},
                        {100.5, 100}, {-0.5, 0}, {-1.5, -2},        {12.5, 12},
                        {13.5, 14},   {2147483647.4, 2147483647}, {-2147483648.0, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(RoundToInt32(c.x), c.expected) << c.x;
}

TEST(RoundToInt32Test, OutOfRangeIsOverflow) {
  // 2147483647.5 ties to the even 2147483648, one past the maximum; NaN fails every comparison, so
  // the negated range check catches it.
  for (double x : {2147483647.5, -2147483648.6, 1e300, std::nan("")}) {
    try {
      RoundToInt32(x);
      ADD_FAILURE() << x << " did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kOverflow) << x;
    }
  }
}

TEST(QuotientTest, ZeroDivisor) {
  EXPECT_DOUBLE_EQ(Quotient(50, 4), 12.5);
  try {
    Quotient(5, 0);
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kDivisionByZero);
  }
  // A zero dividend changes the code from division by zero to overflow.
  try {
    Quotient(0, 0);
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kOverflow);
  }
}

}  // namespace
}  // namespace quorvane
