// Hex coding of bytes, two digits a byte, high digit first.
#include "platform/hex.h"

#include <utility>

namespace kp::platform {

std::string hexOf(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    // For the byte 0xAF the shift gives 10, so 'a', and the mask gives 15, so 'f'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

HexFault bytesFromHex(std::string_view digits, std::vector<uint8_t>& out) {
  // Checking every character first keeps hexDigitValue's -1 out of the arithmetic below.
  for (const char c : digits) {
    if (!isHexDigit(c)) return HexFault::kNotHexDigit;
  }
  if (digits.size() % 2 != 0) return HexFault::kOddCount;
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  // The even count makes i + 1 a valid index; "2f" becomes 2 * 16 + 15 = 47.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(hexDigitValue(digits[i]) * 16 + hexDigitValue(digits[i + 1])));
  }
  // Empty input also gets here, leaving out empty with kNone.
  out = std::move(bytes);
  return HexFault::kNone;
}

}  // namespace kp::platform
