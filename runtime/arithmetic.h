// The floating-point steps of the percentage, with the failures they raise.
#pragma once

#include <cstdint>

#include "runtime/failure.h"

namespace quorvane {

/// dividend / divisor in double precision. A divisor of 0 fails with 11 "Division by zero",
/// or with 6 "Overflow" when the dividend is 0 as well.
double Quotient(double dividend, double divisor, const Where& where = Where::current());

/// x rounded to the nearest integer, halfway cases to the even one; outside the 32-bit signed
/// range fails with 6 "Overflow".
int32_t RoundToInt32(double x, const Where& where = Where::current());

}  // namespace quorvane
