#include "runtime/arithmetic.h"

#include <cmath>

namespace quorvane {

double Quotient(double dividend, double divisor, const Where& where) {
  if (divisor == 0) Raise(dividend == 0 ? kOverflow : kDivisionByZero, where);
  return dividend / divisor;
}

int32_t RoundToInt32(double x, const Where& where) {
  // The default rounding mode rounds to nearest with ties to even.
  double rounded = std::nearbyint(x);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) Raise(kOverflow, where);
  return static_cast<int32_t>(rounded);
}

}  // namespace quorvane
