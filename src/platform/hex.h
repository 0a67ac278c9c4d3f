// Hex digits and the bytes they stand for, two digits a byte: the one coding of
// key bytes in the settings file, of the tools' hex input and output, and of the
// test peers' texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kp::platform {

// A digit's value, or -1 for any other character. ASCII only, whatever the locale.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHexDigit(char c) noexcept {
  return hexDigitValue(c) >= 0;
}

// Two lowercase digits a byte.
std::string hexOf(std::span<const uint8_t> bytes);
inline std::string hexOf(std::string_view bytes) {
  return hexOf({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Why digits do not read as bytes: a character that is not a hex digit is
// reported before an odd count.
enum class HexFault { kNone, kNotHexDigit, kOddCount };

// The bytes of hex digits in either case with nothing between them; `out` is set
// only when there is no fault.
HexFault bytesFromHex(std::string_view digits, std::vector<uint8_t>& out);

}  // namespace kp::platform
