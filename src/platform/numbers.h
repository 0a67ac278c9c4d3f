// Number rules shared by the ciphers and the value conversions: decimal text read
// as a double, and a real rounded with halves to the even neighbour.
#pragma once

#include "platform/text.h"

namespace kp::platform {

// Decimal text read as a number; raises the type-mismatch error when it is none.
double parseNumber(TextView text);

// Real to integer, halves to the even neighbour.
double roundHalfEven(double x) noexcept;

}  // namespace kp::platform
