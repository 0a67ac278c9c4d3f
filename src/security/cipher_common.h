// What the text cipher and the byte cipher share: the clock seed of the generator,
// the start-offset draw and the truncated remainder brought into a range.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/numbers.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace kp::security::detail {

// The digits of hour x month followed by those of the second: 14:05:07 in March
// gives 427.
inline double clockSeed(platform::DateTime now) noexcept {
  const platform::CivilTime c = platform::civil(now);
  const int product = c.hour * c.month;
  return static_cast<double>(product * (c.second < 10 ? 10 : 100) + c.second);
}

// Every draw of the generator is k / 2^24 for a whole k in [0, 2^24), so for
// |m|, |a| < 2^24 the double r * m + a is (k * m + a * 2^24) / 2^24 exactly: no
// rounding happens, whatever the FP environment or the x87's precision, and whole
// numbers give the same floor and rounding without libm. Any other draw (a test's
// script may give one) takes the double form itself.
inline constexpr int64_t kDrawScale = int64_t{1} << 24;

// k with r = k / 2^24, or -1 when r is no such draw.
inline int64_t drawNumerator(float r) noexcept {
  const float scaled = r * 16777216.0f;  // exact: a power of two
  if (!(scaled >= 0.0f && scaled < 16777216.0f)) return -1;
  const auto k = static_cast<int64_t>(scaled);
  return static_cast<float>(k) == scaled ? k : -1;
}

inline constexpr bool exactScale(int64_t m, int64_t a) noexcept {
  return m > -kDrawScale && m < kDrawScale && a > -kDrawScale && a < kDrawScale;
}

// floor(r * m + a), as the double form gives it.
inline int64_t floorOfDraw(float r, int64_t m, int64_t a) noexcept {
  const int64_t k = drawNumerator(r);
  if (k < 0 || !exactScale(m, a)) {
    return static_cast<int64_t>(
        std::floor(static_cast<double>(m) * static_cast<double>(r) + static_cast<double>(a)));
  }
  return (k * m + a * kDrawScale) >> 24;  // an arithmetic shift: floor for negatives too
}

// r * m + a to a whole number, halves to the even neighbour, as the double form
// through platform::roundHalfEven gives it.
inline int64_t roundDrawHalfEven(float r, int64_t m, int64_t a) noexcept {
  const int64_t k = drawNumerator(r);
  if (k < 0 || !exactScale(m, a)) {
    return static_cast<int64_t>(platform::roundHalfEven(
        static_cast<double>(r) * static_cast<double>(m) + static_cast<double>(a)));
  }
  const int64_t n = k * m + a * kDrawScale;
  const int64_t whole = n >> 24;
  const int64_t fraction = n & (kDrawScale - 1);
  constexpr int64_t kHalf = kDrawScale / 2;
  if (fraction < kHalf) return whole;
  if (fraction > kHalf) return whole + 1;
  return (whole & 1) == 0 ? whole : whole + 1;
}

// One draw: a start offset from 1 to span + 1, halves to the even neighbour.
inline int64_t drawStartOffset(int span) noexcept {
  return roundDrawHalfEven(platform::rnd(), span, 1);
}

// v + k*m for the least k >= 0 that brings v to at least `floor` (m > 0): the
// cipher's "while below, add the range" without looping.
constexpr int64_t liftTo(int64_t v, int64_t floor, int64_t m) noexcept {
  if (v >= floor) return v;
  return v + (floor - v + m - 1) / m * m;
}

// The character-set conversions of the platform with their common cases inline:
// the same results as platform::codeOf and platform::charOf for every input.
inline int codeOfFast(char16_t c) noexcept {
  return (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) ? static_cast<int>(c) : platform::codeOf(c);
}
inline char16_t charOfFast(int64_t code) noexcept {
  if (code >= 0x80 && code < 0xA0) return platform::charOf(static_cast<int>(code));
  return static_cast<char16_t>(code & 0xFF);
}

// x mod m truncated toward zero (m > 0), without a division when |x| < 2m, as
// sums and differences of two codes are against the code range.
constexpr int64_t truncModFast(int64_t x, int64_t m) noexcept {
  if (x >= m) {
    x -= m;
    if (x >= m) x %= m;
  } else if (x <= -m) {
    x += m;
    if (x <= -m) x %= m;
  }
  return x;
}

// liftTo with the common single addition inline.
constexpr int64_t liftToFast(int64_t v, int64_t floor, int64_t m) noexcept {
  if (v >= floor) return v;
  v += m;
  return v >= floor ? v : liftTo(v, floor, m);
}

// 1-based position of the first key byte that stands for c, 0 when none does.
inline int64_t firstPosition(std::span<const uint8_t> key, char16_t c) noexcept {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (charOfFast(key[i]) == c) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

// The body loops both ciphers share, writing into a buffer sized beforehand. The
// key position starts at p (0-based) and moves on by s, modulo the key length
// (0 <= s < keyLength), as ((position + s) * s) mod keyLength does.
template <class Escape>
inline void encryptBody(const uint8_t* key, int64_t keyLength, int64_t s, int64_t p,
                        platform::TextView plain, int64_t range, int64_t low, Escape escape,
                        char16_t* out) noexcept {
  for (const char16_t c : plain) {
    const int64_t code = key[p] + codeOfFast(c);
    *out++ = escape(charOfFast(truncModFast(code, range) + low));
    p += s;
    if (p >= keyLength) p -= keyLength;
  }
}

// v = ((C - A) mod range) - low, lifted to at least `floor`.
template <class Restore>
inline void decryptBody(const uint8_t* key, int64_t keyLength, int64_t s, int64_t p,
                        const char16_t* in, std::size_t count, int64_t range, int64_t low,
                        int64_t floor, Restore restore, char16_t* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t c = codeOfFast(restore(in[i]));
    *out++ = charOfFast(liftToFast(truncModFast(c - key[p], range) - low, floor, range));
    p += s;
    if (p >= keyLength) p -= keyLength;
  }
}

inline constexpr int64_t kIntegerMax = 32767;  // the 16-bit counters' limit
inline constexpr int64_t kLongMax = 2147483647;

}  // namespace kp::security::detail
