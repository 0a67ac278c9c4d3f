// The byte cipher at chosen instants: layout with fixed noise, every code of the
// range, the bar escape, and failures that are the empty text and nothing else.
#include "security/byte_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/random.h"
#include "security/crafted.h"
#include "support/host/fixtures.h"

namespace kp::security {
namespace {

using platform::charOf;
using platform::Text;
using test::FixtureClock;

// Both operands stay unevaluated, so no settings are built here. The build itself fails if either
// function stops promising not to throw, since callers learn of a failure only through an empty
// result.
static_assert(noexcept(encryptBytes(std::declval<const SecuritySettings&>(),
                                    platform::TextView())));
static_assert(noexcept(decryptBytes(std::declval<const SecuritySettings&>(),
                                    platform::TextView())));

// Parsed on the first call and then shared by reference, so tests that use it run on the same keys
// and must leave them unchanged.
const SecuritySettings& generated() {
  static const SecuritySettings s = parseSettings(generateSettingsToml());
  return s;
}

// The end is exclusive: codesFrom(100, 20) gives codes 100 to 119.
Text codesFrom(int first, int count) {
  Text out;
  for (int c = first; c < first + count; ++c) out.push_back(charOf(c));
  return out;
}

// Recovers the 1-based start offset by finding the cipher text's first character in the joined
// key, after turning the bar escape back into a bar. The first match wins, so the answer is right
// only if that byte has no earlier copy in the key; 0 means no match.
int startOffsetOf(const SecuritySettings& s, const Text& cipher) {
  const char16_t first = cipher[0] == charOf(s.bytes.bar_escape) ? u'|' : cipher[0];
  const auto key = s.byteKey();
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (charOf(key[i]) == first) return static_cast<int>(i) + 1;
  }
  return 0;
}

TEST(ByteCipher, RoundTripsEveryCodeWithFixedNoise) {
  const SecuritySettings& s = generated();
  const ByteCipherSettings& b = s.bytes;
  const int range = b.code_range;
  const Text plains[] = {u"",
                         u"|",
                         u";;||",
                         codesFrom(0, 40),
                         codesFrom(0, range - 1),   // every code but the top one
                         codesFrom(1, range - 1)};  // every code but zero
  const int seconds[] = {0, 9, 10, 59};
  for (int second : seconds) {
    FixtureClock clock(test::at(2024, 12, 24, 23, 0, second));
    // Declared after the clock it refers to, so it is destroyed first.
    platform::ScopedClock scoped(clock);
    for (const Text& plain : plains) {
      SCOPED_TRACE(std::to_string(plain.size()) + " characters at second " +
                   std::to_string(second));
      const Text cipher = encryptBytes(s, plain);
      const int start = startOffsetOf(s, cipher);
      ASSERT_GE(start, 1);
      ASSERT_LE(start, b.start_span + 1);
      // The start offset also fixes the amount of leading noise: offset 7 with a modulus of 5
      // gives n = 2.
      const auto n = static_cast<std::size_t>(start % s.text.noise_modulus);
      // Two header characters, the noise and the body, padded up to the minimum length. With n =
      // 1, two plain characters and a minimum of 40, the fields take 5 and the padding 35.
      const auto total =
          std::max(static_cast<std::size_t>(s.text.min_cipher_length), 2 + n + plain.size());
      ASSERT_EQ(cipher.size(), total);
      EXPECT_EQ(cipher.find(u'|'), Text::npos);
      EXPECT_EQ(cipher.substr(2, n), Text(n, charOf(b.lead_noise)));
      EXPECT_EQ(cipher.substr(2 + n + plain.size()),
                Text(total - 2 - n - plain.size(), charOf(b.trail_noise)));
      EXPECT_EQ(decryptBytes(s, cipher), plain);
    }
  }
}

TEST(ByteCipher, EscapesOnlyBarsInEveryField) {
  const SecuritySettings s = test::barAndSemicolonSettings();  // start offset 1, n = 1
  const char16_t bar = charOf(s.bytes.bar_escape);
  FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scoped(clock);
  // With the crafted key the body becomes (65 + 59) mod 220 = 124, a bar that must be escaped, and
  // (66 + 213) mod 220 = 59, a semicolon that must not be.
  const Text plain{u';', charOf(213)};
  const Text cipher = encryptBytes(s, plain);
  ASSERT_EQ(cipher.size(), 40u);
  EXPECT_EQ(cipher[0], bar);   // start character '|'
  EXPECT_EQ(cipher[2], bar);   // lead noise '|'
  EXPECT_EQ(cipher[3], bar);   // body '|'
  EXPECT_EQ(cipher[4], u';');  // body ';' stays
  EXPECT_EQ(cipher.substr(5), Text(35, u';'));
  EXPECT_EQ(decryptBytes(s, cipher), plain);
}

TEST(ByteCipher, RefusesWhatCouldNotComeBackWholeAfterSeeding) {
  const SecuritySettings& s = generated();
  const int range = s.bytes.code_range;
  Text withTopCode = u"abc";
  withTopCode.push_back(charOf(range));
  Text withHighest = u"abc";
  withHighest.push_back(charOf(255));
  // The first text holds only valid codes and fails on length alone, being one character longer
  // than the longest text that round-trips above. The last two are short and fail on a single code
  // outside 0 to code_range - 1.
  const Text refused[] = {codesFrom(0, range), Text(static_cast<std::size_t>(range) + 1, u'a'),
                          Text(30000, u'a'), withTopCode, withHighest};
  // At 14:05:07 in March the seed is 427; one draw for the start offset.
  platform::randomize(427);
  platform::rnd();
  const float next = platform::rnd();
  for (const Text& plain : refused) {
    SCOPED_TRACE(plain.size());
    FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(encryptBytes(s, plain), u"");
    // Each call reseeds from the clock, so the second draw of that seed comes next only if the
    // refusal happened after seeding and exactly one draw. A refusal before seeding would leave
    // the generator further along.
    EXPECT_EQ(platform::rnd(), next);
  }
}

TEST(ByteCipher, MalformedCipherTextsGiveTheEmptyText) {
  const SecuritySettings s = test::craftedSettings();
  FixtureClock clock(test::at(2024, 8, 8, 8, 8, 8));
  platform::ScopedClock scoped(clock);
  const Text plain = codesFrom(100, 20);
  const Text cipher = encryptBytes(s, plain);
  // Header, noise and the 20 body characters: a start offset of 8 gives 2 + 3 + 20 = 25. Cutting
  // there loses only padding and still decrypts, while one character less must fail.
  const std::size_t bodyEnd = 2 + static_cast<std::size_t>(startOffsetOf(s, cipher) % 5) + 20;
  EXPECT_EQ(decryptBytes(s, cipher.substr(0, bodyEnd)), plain);

  const Text last(1, charOf(0xEA));  // the key's last byte, found nowhere earlier
  // A start character that matches the key's final byte is found, yet leaves no key bytes after it
  // for the rest of the text.
  const Text bad[] = {u"", cipher.substr(0, 1), cipher.substr(0, 2), cipher.substr(0, bodyEnd - 1),
                      last + u"abc"};
  for (const Text& c : bad) {
    SCOPED_TRACE(c.size());
    EXPECT_EQ(decryptBytes(s, c), u"");
  }
}

TEST(ByteCipher, LongCipherTextReadsOnlyItsBody) {
  const SecuritySettings& s = generated();
  FixtureClock clock(test::at(2024, 8, 8, 8, 8, 8));
  platform::ScopedClock scoped(clock);
  const Text plain = codesFrom(10, 100);
  Text cipher = encryptBytes(s, plain);
  // Escape characters would turn into bars if they were read as body, so an unchanged result shows
  // that the body's length does not come from the size of the cipher text.
  cipher.append(30000, charOf(s.bytes.bar_escape));
  EXPECT_EQ(decryptBytes(s, cipher), plain);
}

}  // namespace
}  // namespace kp::security
