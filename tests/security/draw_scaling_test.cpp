// The ciphers and the handshake scale each draw in integers: the same whole
// numbers as the double forms they stand for, at halves, at whole numbers and
// for draws that no generator gives but a test's script can. The remainder the
// cipher bodies take by a reciprocal is the division's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/numbers.h"
#include "security/cipher_common.h"

namespace kp::security {
namespace {

using detail::floorOfDraw;
using detail::roundDrawHalfEven;

// What the ciphers computed before: in double, through libm and roundHalfEven.
int64_t floorForm(float r, int64_t m, int64_t a) {
  return static_cast<int64_t>(
      std::floor(static_cast<double>(m) * static_cast<double>(r) + static_cast<double>(a)));
}
int64_t roundForm(float r, int64_t m, int64_t a) {
  return static_cast<int64_t>(platform::roundHalfEven(
      static_cast<double>(r) * static_cast<double>(m) + static_cast<double>(a)));
}

constexpr float kStep = 1.0f / 16777216.0f;  // the generator's resolution

// (scale, offset) pairs as the callers use them (noise over a code range, start
// offsets, filler days) and at the edges of the integer form.
struct Scale {
  int64_t m, a;
};
constexpr Scale kScales[] = {
    {93, 32},       {220, 0},      {255, 0},        {1, 0},         {60, 1},       {61, 1},
    {0, 1},         {1200, 1},     {3200, 1},       {-7, 3},        {-60, 1},      {2, -5},
    {93, -254},     {16777215, 0}, {0, 16777215},   {-16777215, 1}, {16777216, 0}, {1, 16777216},
    {-16777216, 0}, {1 << 30, 7},  {7, -(1 << 30)},
};

TEST(DrawScaling, IntegerFormsGiveTheDoubleFormsResultsAtEdgeDraws) {
  const float kDraws[] = {
      0.0f,
      -0.0f,
      kStep,
      0.5f - kStep,
      0.5f,
      0.5f + kStep,
      0.25f,
      0.75f,
      1.0f - kStep,
      22.0f / 60,
      57.0f / 60,
      36.0f / 60,
      0.999f,
      1.0f / 3,
      2.0f / 3,
      // No draw of the generator: the double form is taken as it stands.
      1.0f,
      1.5f,
      -kStep,
      -0.5f,
      kStep / 2,
      kStep * 1.5f,
      0.1f,
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::min(),
  };
  for (const Scale& s : kScales) {
    for (const float r : kDraws) {
      SCOPED_TRACE(testing::Message() << "r = " << r << ", m = " << s.m << ", a = " << s.a);
      EXPECT_EQ(floorOfDraw(r, s.m, s.a), floorForm(r, s.m, s.a));
      EXPECT_EQ(roundDrawHalfEven(r, s.m, s.a), roundForm(r, s.m, s.a));
    }
  }
}

// Every draw k / 2^24 that lands on or next to a half or a whole number for the
// scales the callers use, and a spread of the others.
TEST(DrawScaling, IntegerFormsGiveTheDoubleFormsResultsAroundEveryHalf) {
  constexpr Scale kUsed[] = {{93, 32}, {61, 1}, {60, 1}, {110, 1}, {1200, 1}, {3200, 1}, {2, 0}};
  constexpr int64_t kScale = int64_t{1} << 24;
  for (const Scale& s : kUsed) {
    SCOPED_TRACE(testing::Message() << "m = " << s.m << ", a = " << s.a);
    std::vector<int64_t> ks;
    for (int64_t k = 0; k < kScale; k += 4099) ks.push_back(k);
    // The k nearest to r * m = j / 2 for every half j / 2 the scale reaches.
    for (int64_t j = 0; j <= 2 * s.m; ++j) {
      const int64_t k = j * kScale / (2 * s.m);
      for (int64_t d = -1; d <= 1; ++d) {
        if (k + d >= 0 && k + d < kScale) ks.push_back(k + d);
      }
    }
    int mismatches = 0;
    for (const int64_t k : ks) {
      const float r = static_cast<float>(k) * kStep;
      if (floorOfDraw(r, s.m, s.a) != floorForm(r, s.m, s.a) ||
          roundDrawHalfEven(r, s.m, s.a) != roundForm(r, s.m, s.a)) {
        if (++mismatches <= 5) ADD_FAILURE() << "k = " << k;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(TruncModBy, GivesTheDivisionsRemainderForEveryRangeAndAnySign) {
  // Code ranges, and the edges of the reciprocal's reach (2^16).
  constexpr int64_t kRanges[] = {1,   2,   3,   7,    93,    110,   219,
                                 220, 255, 256, 1000, 65535, 65536, 70001};
  constexpr int64_t kEdges[] = {std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::min() + 1,
                                std::numeric_limits<int64_t>::max(),
                                65535,
                                65536,
                                -65535,
                                -65536,
                                131071,
                                -131071};
  for (const int64_t m : kRanges) {
    SCOPED_TRACE(testing::Message() << "m = " << m);
    const detail::TruncModBy mod(m);
    int mismatches = 0;
    for (int64_t x = -70000; x <= 70000; ++x) {
      if (mod(x) != x % m && ++mismatches <= 5) ADD_FAILURE() << "x = " << x;
    }
    for (const int64_t x : kEdges) EXPECT_EQ(mod(x), x % m) << "x = " << x;
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace kp::security
