// What the text cipher and the byte cipher share: the clock seed of the generator,
// the start-offset draw and the truncated remainder brought into a range.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/variant.h"

namespace kp::security::detail {

// The digits of hour x month followed by those of the second: 14:05:07 in March
// gives 427.
inline double clockSeed() {
  const platform::CivilTime c = platform::civil(platform::clock().now());
  const int product = c.hour * c.month;
  return static_cast<double>(product * (c.second < 10 ? 10 : 100) + c.second);
}

// One draw: a start offset from 1 to span + 1, halves to the even neighbour.
inline int64_t drawStartOffset(int span) noexcept {
  const double r = static_cast<double>(platform::rnd());
  return static_cast<int64_t>(platform::roundHalfEven(r * span + 1));
}

// v + k*m for the least k >= 0 that brings v to at least `floor` (m > 0): the
// cipher's "while below, add the range" without looping.
constexpr int64_t liftTo(int64_t v, int64_t floor, int64_t m) noexcept {
  if (v >= floor) return v;
  return v + (floor - v + m - 1) / m * m;
}

inline constexpr int64_t kIntegerMax = 32767;  // the 16-bit counters' limit
inline constexpr int64_t kLongMax = 2147483647;

}  // namespace kp::security::detail
