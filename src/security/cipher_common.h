// What the text cipher and the byte cipher share: the clock seed of the generator,
// the start-offset draw and the truncated remainder brought into a range.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// k with r = k / 2^24, or -1 when r is no such draw. Read from r's bits, with no
// floating-point operation: r = m * 2^(e - 23) for its exponent e and its 24-bit
// significand m, so k = m / 2^(-1 - e), a whole number when the bits shifted out
// are zero. Either zero is k = 0; a negative r, one of 1 or more, one below 2^-24,
// an infinity and a NaN are no draw.
inline int64_t drawNumerator(float r) noexcept {
  const auto bits = std::bit_cast<uint32_t>(r);
  if ((bits & 0x7FFFFFFFu) == 0) return 0;
  const int shift = 126 - static_cast<int>(bits >> 23);
  if (shift < 0 || shift > 23) return -1;
  const uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;
  if ((m & ((uint32_t{1} << shift) - 1)) != 0) return -1;
  return static_cast<int64_t>(m >> shift);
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
  // Up past a half, and at a half when whole is odd; with no branch on the draw.
  constexpr int64_t kHalf = kDrawScale / 2;
  return whole + static_cast<int64_t>(fraction + (whole & 1) > kHalf);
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

// x mod m truncated toward zero, for one m > 0 over many x, as x % m gives it.
// For m and |x| below 2^16 (every code range, and every sum or difference of two
// codes) the quotient is a product with m's reciprocal rounded up, shifted:
// floor(a / m) = (a * ceil(2^32 / m)) >> 32 there, as the error of the rounding
// stays below 1 / m. No branch depends on x's value, so none is mispredicted.
class TruncModBy {
 public:
  explicit constexpr TruncModBy(int64_t m) noexcept
      : m_(m), reciprocal_(m > 0 && m < kLimit ? ((uint64_t{1} << 32) + m - 1) / m : 0) {}
  constexpr int64_t operator()(int64_t x) const noexcept {
    const int64_t sign = x < 0 ? -1 : 0;
    const auto flip = static_cast<uint64_t>(sign);
    const uint64_t a = (static_cast<uint64_t>(x) ^ flip) - flip;  // |x|, in unsigned arithmetic
    if (a >= kLimit || reciprocal_ == 0) return x % m_;
    const auto r = static_cast<int64_t>(a - ((a * reciprocal_) >> 32) * static_cast<uint64_t>(m_));
    return (r ^ sign) - sign;
  }

 private:
  static constexpr int64_t kLimit = int64_t{1} << 16;
  int64_t m_;
  uint64_t reciprocal_;
};

// liftTo with the common one or two additions made without a branch: a
// remainder less the code floor is at most two ranges short of it.
constexpr int64_t liftToFast(int64_t v, int64_t floor, int64_t m) noexcept {
  v += v < floor ? m : 0;
  v += v < floor ? m : 0;
  return v >= floor ? v : liftTo(v, floor, m);
}

// The key position moved on by s (0 <= p, s < keyLength), without a branch.
constexpr int64_t stepKey(int64_t p, int64_t s, int64_t keyLength) noexcept {
  p += s;
  return p - (p >= keyLength ? keyLength : 0);
}

// 1-based position of the first key byte that stands for c, 0 when none does.
// Each code stands for one character and each character for at most one code.
inline int64_t firstPosition(std::span<const uint8_t> key, char16_t c) noexcept {
  const int code = codeOfFast(c);
  if (key.empty() || charOfFast(code) != c) return 0;
  const void* at = std::memchr(key.data(), code, key.size());
  return at == nullptr ? 0 : static_cast<const uint8_t*>(at) - key.data() + 1;
}

// The body loops both ciphers share, writing into a buffer sized beforehand. The
// key position starts at p (0-based) and moves on by s, modulo the key length
// (0 <= s < keyLength), as ((position + s) * s) mod keyLength does.
template <class Escape>
inline void encryptBody(const uint8_t* key, int64_t keyLength, int64_t s, int64_t p,
                        platform::TextView plain, int64_t range, int64_t low, Escape escape,
                        char16_t* out) noexcept {
  const TruncModBy mod(range);
  for (const char16_t c : plain) {
    const int64_t code = key[p] + codeOfFast(c);
    *out++ = escape(charOfFast(mod(code) + low));
    p = stepKey(p, s, keyLength);
  }
}

// v = ((C - A) mod range) - low, lifted to at least `floor`.
template <class Restore>
inline void decryptBody(const uint8_t* key, int64_t keyLength, int64_t s, int64_t p,
                        const char16_t* in, std::size_t count, int64_t range, int64_t low,
                        int64_t floor, Restore restore, char16_t* out) noexcept {
  const TruncModBy mod(range);
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t c = codeOfFast(restore(in[i]));
    *out++ = charOfFast(liftToFast(mod(c - key[p]) - low, floor, range));
    p = stepKey(p, s, keyLength);
  }
}

inline constexpr int64_t kIntegerMax = 32767;  // the 16-bit counters' limit
inline constexpr int64_t kLongMax = 2147483647;

}  // namespace kp::security::detail
