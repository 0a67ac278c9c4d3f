// Hex coding: every byte goes out as two lowercase digits and comes back, digits of
// either case read, and text that is not hex is refused whole, with the reason the
// settings reader and the tool report.
#include "platform/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kp::platform {
namespace {

TEST(Hex, EveryByteRoundTrips) {
  std::vector<uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  const std::string text = hexOf(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  std::vector<uint8_t> back;
  ASSERT_EQ(bytesFromHex(text, back), HexFault::kNone);
  EXPECT_EQ(back, all);
  EXPECT_EQ(hexOf(std::string_view("\x7f\x80", 2)), "7f80");
}

struct ReadCase {
  const char* digits;
  HexFault fault;
  std::vector<uint8_t> bytes;
};

TEST(Hex, ReadsDigitsOfEitherCaseAndRefusesTheRest) {
  const ReadCase cases[] = {
      {"", HexFault::kNone, {}},
      {"aB0f", HexFault::kNone, {0xAB, 0x0F}},
      {"ABCDEF", HexFault::kNone, {0xAB, 0xCD, 0xEF}},
      {"abc", HexFault::kOddCount, {}},
      {"0g", HexFault::kNotHexDigit, {}},
      {"ab cd", HexFault::kNotHexDigit, {}},
      // A stray character is named before an odd count.
      {"abc-", HexFault::kNotHexDigit, {}},
      {"a-b", HexFault::kNotHexDigit, {}},
      {"0x10", HexFault::kNotHexDigit, {}},
  };
  for (const ReadCase& c : cases) {
    std::vector<uint8_t> out = {0x55};
    EXPECT_EQ(bytesFromHex(c.digits, out), c.fault) << c.digits;
    // A refused text leaves the caller's bytes as they were.
    EXPECT_EQ(out, c.fault == HexFault::kNone ? c.bytes : std::vector<uint8_t>{0x55}) << c.digits;
  }
}

}  // namespace
}  // namespace kp::platform
