// New settings files: the standard parameters, keys drawn from the OS's secure
// source so that each cipher's leading key bytes are distinct, and a reference time
// near now.
#include "security/key_generation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/secure_random.h"
#include "security/settings_fields.h"

namespace kp::security {
namespace {

using fields::kByteFirst;
using fields::kByteKeyLength;
using fields::kReferenceDrawReach;
using fields::kSecond;
using fields::kTextFirst;
using fields::kTextKeyLength;

// Unbiased draws from the secure source, fetched in blocks.
class SecureDraws {
 public:
  // A value 0..n-1, 1 <= n <= 256.
  std::size_t below(std::size_t n) {
    const std::size_t limit = 256 - 256 % n;
    for (;;) {
      const std::size_t b = nextByte();
      if (b < limit) return b % n;
    }
  }

  // A value 0..n-1 for any n >= 1: draws below 2^64 mod n are thrown away, so
  // that every remainder is equally likely.
  uint64_t wideBelow(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      uint64_t r = 0;
      for (int i = 0; i < 8; ++i) r = (r << 8) | nextByte();
      if (r >= threshold) return r % n;
    }
  }

 private:
  std::size_t nextByte() {
    if (next_ == buffer_.size()) {
      buffer_ = platform::secureRandomBytes(512);
      next_ = 0;
    }
    return buffer_[next_++];
  }
  std::vector<uint8_t> buffer_;
  std::size_t next_ = 0;
};

// Printable codes of the character set (no blank, no soft hyphen, no gaps), less
// the given escapes: the alphabet of generated key bytes.
std::vector<uint8_t> keyAlphabet(std::initializer_list<int> excluded) {
  std::vector<uint8_t> out;
  for (int c = 0x21; c <= 0xFF; ++c) {
    if (c >= 0x7F && c <= 0xA0) continue;
    if (c == 0xAD) continue;
    bool skip = false;
    for (int e : excluded) skip = skip || c == e;
    if (!skip) out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// A key of `length` bytes whose first `distinct` bytes are pairwise different.
std::vector<uint8_t> makeKey(SecureDraws& rng, std::vector<uint8_t> alphabet, std::size_t length,
                             std::size_t distinct) {
  std::vector<uint8_t> key;
  key.reserve(length);
  // Partial Fisher-Yates: the first `distinct` bytes without repeats.
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::size_t j = i + rng.below(alphabet.size() - i);
    std::swap(alphabet[i], alphabet[j]);
    key.push_back(alphabet[i]);
  }
  while (key.size() < length) key.push_back(alphabet[rng.below(alphabet.size())]);
  return key;
}

}  // namespace

SecuritySettings standardParameters() {
  SecuritySettings s;
  TextCipherSettings& t = s.text;
  t.code_low = 32;
  t.code_high = 124;
  t.start_span = 60;
  t.noise_modulus = 5;
  t.min_cipher_length = 40;
  t.bar_escape = 200;
  t.semicolon_escape = 201;
  ByteCipherSettings& b = s.bytes;
  b.code_low = 0;
  b.code_range = 220;
  b.start_span = 70;
  b.lead_noise = 230;
  b.trail_noise = 231;
  b.bar_escape = 240;
  return s;
}

std::string generateSettingsToml() {
  SecureDraws rng;
  SecuritySettings s = standardParameters();
  TextCipherSettings& t = s.text;
  // Positions 1..61 distinct; the control character (position 46) comes from
  // another alphabet, so it cannot repeat one of them.
  const auto textKey = makeKey(rng, keyAlphabet({t.bar_escape, t.semicolon_escape}),
                               kTextKeyLength - 1, static_cast<std::size_t>(t.start_span));
  t.key_first.assign(textKey.begin(), textKey.begin() + kTextFirst);
  t.key_second.assign(textKey.begin() + kTextFirst, textKey.end());
  // Control codes, less NUL, tab and the line breaks, which tools handle badly.
  static constexpr std::array<uint8_t, 29> kControls = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B, 0x0C, 0x0E, 0x0F, 0x10, 0x11, 0x12,
      0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
  t.key_control = kControls[rng.below(kControls.size())];

  ByteCipherSettings& b = s.bytes;
  const auto byteKey = makeKey(rng, keyAlphabet({b.bar_escape}), kByteKeyLength,
                               static_cast<std::size_t>(b.start_span) + 1);
  b.key_first.assign(byteKey.begin(), byteKey.begin() + kByteFirst);
  b.key_separator = byteKey[kByteFirst];
  b.key_second.assign(byteKey.begin() + kByteFirst + 1, byteKey.end());

  // Whole seconds, so that the file's text holds the instant exactly.
  const int64_t now = platform::clock().now().micros / kSecond * kSecond;
  const uint64_t span = static_cast<uint64_t>(2 * kReferenceDrawReach / kSecond) + 1;
  const int64_t offset = static_cast<int64_t>(rng.wideBelow(span)) * kSecond - kReferenceDrawReach;
  s.handshake.reference_time = platform::civil(platform::DateTime{now + offset});

  if (auto problems = validate(s); !problems.empty()) throw SettingsError(std::move(problems));
  return settingsToml(s);
}

}  // namespace kp::security
