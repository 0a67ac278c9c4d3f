// Settings objects made by hand for the cipher and settings tests: a valid pair of
// keys whose bytes the tests know, variants that force bars and semicolons into
// the assembled text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"
#include "security/settings.h"

namespace kp::test {

// Positions 1..61 of the text key are '!'..'M', the control 01, 'N'..'\'; then
// lower-case letters; the last byte (0xE9) occurs nowhere else.
inline security::SecuritySettings craftedSettings() {
  security::SecuritySettings s = security::standardParameters();
  auto& t = s.text;
  for (int i = 0; i < 45; ++i) t.key_first.push_back(static_cast<uint8_t>(0x21 + i));
  t.key_control = 0x01;
  for (int i = 0; i < 15; ++i) t.key_second.push_back(static_cast<uint8_t>(0x4E + i));
  for (int i = 0; i < 49; ++i) t.key_second.push_back(static_cast<uint8_t>('a' + i % 26));
  t.key_second.push_back(0xE9);

  auto& b = s.bytes;
  // Positions 1..71 distinct (0x21..0x67), then repeats; the last byte 0xEA is unique.
  for (int i = 0; i < 39; ++i) b.key_first.push_back(static_cast<uint8_t>(0x21 + i));
  b.key_separator = 0x21 + 39;
  for (int i = 0; i < 31; ++i) b.key_second.push_back(static_cast<uint8_t>(0x21 + 40 + i));
  for (int i = 0; i < 55; ++i) b.key_second.push_back(static_cast<uint8_t>(0xA1 + i % 40));
  b.key_second.push_back(0xEA);
  return s;
}

// start_span 0 pins the start offset at 1 (so one leading noise character), and
// the key is chosen so that the start character is '|', the length character of
// the empty text is ';', and the plain text "x6" gives the body "|;".
inline security::SecuritySettings barAndSemicolonSettings() {
  auto s = craftedSettings();
  s.text.start_span = 0;
  s.text.key_first[0] = '|';
  s.text.key_first[1] = 'x';  // (120 + 0) mod 93 + 32 = ';'
  s.text.key_first[5] = 'A';  // body position 1: (65 + 'x') mod 93 + 32 = '|'
  s.text.key_first[6] = 'B';  // body position 2: (66 + '6') mod 93 + 32 = ';'
  // The byte cipher likewise: start '|', lead noise '|', body ';' then a code whose
  // cipher character is ';' (semicolons stay), trail noise ';'.
  s.bytes.start_span = 0;
  s.bytes.key_first[0] = '|';
  s.bytes.key_first[1] = 'x';
  s.bytes.key_first[5] = 'A';  // (65 + 59) mod 220 = '|'
  s.bytes.key_first[6] = 'B';  // (66 + 213) mod 220 = ';'
  s.bytes.lead_noise = '|';
  s.bytes.trail_noise = ';';
  return s;
}

inline std::string tomlOf(const security::SecuritySettings& s) {
  return security::settingsToml(s);
}

// Text of the given codes.
inline platform::Text textOfCodes(const std::vector<int>& codes) {
  platform::Text out;
  for (int c : codes) out.push_back(platform::charOf(c));
  return out;
}

}  // namespace kp::test
