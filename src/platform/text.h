// Text services: 16-bit strings, the single-byte character set both builds share
// (Windows-1252 with its five gaps mapped straight through), decimal conversions
// and checked small-integer arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kp::platform {

using Text = std::u16string;
using TextView = std::u16string_view;

// The code (0..255) of a 16-bit character in the shared character set; a character
// outside the set is taken as '?' (63).
int codeOf(char16_t c) noexcept;

// The 16-bit character of a code 0..255 (the caller guarantees the range).
char16_t charOf(int code) noexcept;

// Bytes of the character set to text and back (one byte per character).
Text textFromBytes(std::string_view bytes);
std::string bytesFromText(TextView text);

// UTF-8 for display and file names; ill-formed input becomes U+FFFD.
std::string toUtf8(TextView text);
Text fromUtf8(std::string_view utf8);

// A Long as decimal text without a buffer of its own: no blanks, no leading zeros,
// '-' when negative. Cheap enough to build on every lookup.
class DecimalText {
 public:
  explicit DecimalText(int32_t value) noexcept;
  TextView view() const noexcept { return {buffer_.data() + start_, buffer_.size() - start_}; }
  Text text() const { return Text(view()); }

 private:
  std::array<char16_t, 11> buffer_{};
  std::size_t start_ = 0;
};

inline Text longToText(int32_t value) {
  return DecimalText(value).text();
}

// Letter case ignored for ASCII letters, as member names compare.
bool equalsNoCase(TextView a, TextView b) noexcept;

// Checked arithmetic: raise the overflow error (6) outside the type's range.
int16_t checkedInteger(int64_t value);
int32_t checkedLong(int64_t value);

// Truncated remainder: takes the sign of the dividend. m must not be 0.
constexpr int64_t truncMod(int64_t x, int64_t m) noexcept {
  return x % m;
}

}  // namespace kp::platform
