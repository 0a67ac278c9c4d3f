// The text cipher at chosen instants: layout, escapes, round trips, refusals and
// the generator's seeding, under generated and hand-made settings.
#include "security/text_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/random.h"
#include "security/crafted.h"
#include "security/errors.h"
#include "support/host/fixtures.h"

namespace kp::security {
namespace {

using platform::charOf;
using platform::Text;
using test::FixtureClock;

const SecuritySettings& generated() {
  static const SecuritySettings s = parseSettings(generateSettingsToml());
  return s;
}

// The instants the round trips run at: midnight, the end of a year, the example
// of the seed rule (14:05:07 in March), a second before a roll-over.
constexpr std::array<std::array<int, 6>, 5> kInstants{{{2024, 1, 1, 0, 0, 0},
                                                       {1999, 12, 31, 23, 59, 59},
                                                       {2024, 3, 9, 14, 5, 7},
                                                       {2030, 7, 15, 9, 30, 9},
                                                       {2024, 2, 29, 12, 0, 10}}};

platform::DateTime instant(const std::array<int, 6>& a) {
  return test::at(a[0], a[1], a[2], a[3], a[4], a[5]);
}

// All codes of the range in turn, `length` characters.
Text cycleOfRange(const TextCipherSettings& t, std::size_t length) {
  Text out;
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(
        charOf(t.code_low + static_cast<int>(i % static_cast<std::size_t>(t.codeRange()))));
  }
  return out;
}

// The start offset a cipher text announces: where its first character, restored,
// first occurs in the key.
int startOffsetOf(const SecuritySettings& s, const Text& cipher) {
  char16_t first = cipher[0];
  if (first == charOf(s.text.bar_escape)) first = u'|';
  if (first == charOf(s.text.semicolon_escape)) first = u';';
  const auto key = s.textKey();
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (charOf(key[i]) == first) return static_cast<int>(i) + 1;
  }
  return 0;
}

void expectError(const platform::Error& e, const platform::Error& want) {
  EXPECT_EQ(e.number(), want.number());
  EXPECT_EQ(e.source(), want.source());
  EXPECT_EQ(e.description(), want.description());
}

TEST(TextCipher, RoundTripsWithTheLayoutAndWithoutBarsOrSemicolons) {
  const SecuritySettings& s = generated();
  const TextCipherSettings& t = s.text;
  const Text plains[] = {u"",
                         u"a",
                         u"0706241405071234-567.89:[^|;",
                         u"|||;;;",
                         u"{| are the top of the range",
                         cycleOfRange(t, 37),
                         cycleOfRange(t, 38),
                         cycleOfRange(t, 60),
                         cycleOfRange(t, static_cast<std::size_t>(t.codeRange() - 1))};
  for (const auto& when : kInstants) {
    FixtureClock clock(instant(when));
    platform::ScopedClock scoped(clock);
    for (const Text& plain : plains) {
      SCOPED_TRACE(platform::toUtf8(plain) + " at hour " + std::to_string(when[3]));
      const Text cipher = encrypt(s, plain);
      const int start = startOffsetOf(s, cipher);
      ASSERT_GE(start, 1);
      ASSERT_LE(start, t.start_span + 1);
      const auto n = static_cast<std::size_t>(start % t.noise_modulus);
      const std::size_t minimum = static_cast<std::size_t>(t.min_cipher_length);
      EXPECT_EQ(cipher.size(), std::max(minimum, 2 + n + plain.size()));
      EXPECT_EQ(cipher.find_first_of(u"|;"), Text::npos);
      EXPECT_EQ(decrypt(s, cipher), plain);
    }
  }
}

TEST(TextCipher, TwoEncryptionsDifferAndBothDecrypt) {
  // The clock moves on between readings, as a real one does.
  FixtureClock clock(test::at(2024, 5, 6, 10, 11, 12), 1'000'003);
  platform::ScopedClock scoped(clock);
  const Text plain = u"0506241011121234-99:[";
  const Text a = encrypt(generated(), plain);
  const Text b = encrypt(generated(), plain);
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt(generated(), a), plain);
  EXPECT_EQ(decrypt(generated(), b), plain);
}

TEST(TextCipher, EscapesBarsAndSemicolonsInEveryFieldAndRestoresThem) {
  const SecuritySettings s = test::barAndSemicolonSettings();
  const char16_t bar = charOf(s.text.bar_escape);
  const char16_t semicolon = charOf(s.text.semicolon_escape);
  FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scoped(clock);

  const Text body = encrypt(s, u"x6");
  ASSERT_EQ(body.size(), 40u);
  EXPECT_EQ(body[0], bar);        // start character '|'
  EXPECT_EQ(body[3], bar);        // body '|'
  EXPECT_EQ(body[4], semicolon);  // body ';'
  EXPECT_EQ(decrypt(s, body), u"x6");

  const Text empty = encrypt(s, u"");
  EXPECT_EQ(empty[1], semicolon);  // length character ';'
  EXPECT_EQ(decrypt(s, empty), u"");

  // Noise: over many instants some noise character was a bar or a semicolon.
  int escapedNoise = 0;
  for (int second = 0; second < 60; ++second) {
    clock.set(test::at(2024, 6, 1, 8, 30, second));
    const Text c = encrypt(s, u"x6");
    EXPECT_EQ(c.find_first_of(u"|;"), Text::npos);
    EXPECT_EQ(decrypt(s, c), u"x6");
    for (std::size_t i = 2; i < c.size(); ++i) {
      if (i != 3 && i != 4 && (c[i] == bar || c[i] == semicolon)) ++escapedNoise;
    }
  }
  EXPECT_GT(escapedNoise, 0);
}

TEST(TextCipher, EmptyTextIsMinimumLengthAndLongTextsGetNoTrailingNoise) {
  const SecuritySettings s = test::barAndSemicolonSettings();  // start offset 1, n = 1
  FixtureClock clock(test::at(2024, 1, 2, 3, 4, 5));
  platform::ScopedClock scoped(clock);
  struct Case {
    std::size_t length;
    std::size_t cipherLength;
  };
  constexpr Case kCases[] = {{0, 40}, {36, 40}, {37, 40}, {38, 41}, {92, 95}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    const Text plain = cycleOfRange(s.text, c.length);
    const Text cipher = encrypt(s, plain);
    EXPECT_EQ(cipher.size(), c.cipherLength);
    EXPECT_EQ(decrypt(s, cipher), plain);
  }
}

TEST(TextCipher, RefusesTextsOfTheWholeRangeOrMoreAfterSeeding) {
  const SecuritySettings& s = generated();
  const auto range = static_cast<std::size_t>(s.text.codeRange());
  // At 14:05:07 in March the seed is 427; the refusal comes after the start draw.
  platform::randomize(427);
  platform::rnd();
  const float next = platform::rnd();
  for (std::size_t length :
       {range, range + 1, 2 * range, std::size_t{1000}, std::size_t{32767}, std::size_t{40000}}) {
    SCOPED_TRACE(length);
    FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
    platform::ScopedClock scoped(clock);
    try {
      encrypt(s, cycleOfRange(s.text, length));
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
      expectError(e, encryptionError());
    }
    EXPECT_EQ(platform::rnd(), next);
  }
}

TEST(TextCipher, IllegalCharacterAnywhereFailsBeforeTouchingGeneratorOrClock) {
  const SecuritySettings& s = generated();
  const Text base = u"0123456789";
  const char16_t illegal[] = {u'}', u'~', u'\x1f', u'\0', u'\x7f', u'\u20ac', u'\xff'};
  for (char16_t bad : illegal) {
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, base.size()}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(bad)) + " at " + std::to_string(at));
      Text plain = base;
      plain.insert(at, 1, bad);
      FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
      platform::ScopedClock scoped(clock);
      platform::randomize(99);
      try {
        encrypt(s, plain);
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        expectError(e, encryptionError(true));
        EXPECT_EQ(e.description(),
                  u"Illegal character found.\r\nPasswords should contain only standard printable "
                  u"ASCII characters, excluding chars \"~\" and \"}\".");
      }
      EXPECT_EQ(clock.reads(), 0);
      const float got = platform::rnd();
      platform::randomize(99);
      EXPECT_EQ(got, platform::rnd());
    }
  }
}

TEST(TextCipher, CharacterOutsideTheCharacterSetCountsAsQuestionMark) {
  FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(decrypt(generated(), encrypt(generated(), u"a\u4e00b")), u"a?b");
}

TEST(TextCipher, DecryptionOfMalformedTexts) {
  const SecuritySettings s = test::craftedSettings();
  FixtureClock clock(test::at(2024, 8, 8, 8, 8, 8));
  platform::ScopedClock scoped(clock);
  const Text plain = u"0808240808081234-5";
  const Text cipher = encrypt(s, plain);
  const std::size_t bodyEnd =
      2 + static_cast<std::size_t>(startOffsetOf(s, cipher) % 5) + plain.size();

  EXPECT_EQ(decrypt(s, u""), u"");
  EXPECT_EQ(decrypt(s, cipher.substr(0, bodyEnd)), plain);  // trailing noise cut away
  EXPECT_EQ(decrypt(s, cipher.substr(0, bodyEnd + 1)), plain);

  const Text last(1, charOf(0xE9));  // the key's last byte, found nowhere earlier
  const Text bad[] = {cipher.substr(0, 1), cipher.substr(0, bodyEnd - 1), cipher.substr(0, 2),
                      last + u"ab", last};
  for (const Text& c : bad) {
    SCOPED_TRACE(c.size());
    try {
      decrypt(s, c);
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
      expectError(e, decryptionError());
    }
  }
}

// Decryption into a caller's buffer gives what decryption into a new text gives,
// a refused text leaves the buffer as it was, and a text longer than the buffer's
// own room is kept whole.
TEST(TextCipher, DecryptionIntoABufferMatchesDecryptionIntoAText) {
  const SecuritySettings& s = generated();
  FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scoped(clock);
  InlineText buffer;
  for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{92}}) {
    SCOPED_TRACE(length);
    const Text cipher = encrypt(s, cycleOfRange(s.text, length));
    decrypt(s, cipher, buffer);
    EXPECT_EQ(buffer.view(), decrypt(s, cipher));
  }
  // Past the buffer's own room, a text goes to the heap whole.
  InlineText joined;
  joined.join({cycleOfRange(s.text, 90), u"|", cycleOfRange(s.text, 90)});
  EXPECT_EQ(joined.view(), cycleOfRange(s.text, 90) + u"|" + cycleOfRange(s.text, 90));
  decrypt(s, encrypt(s, u"kept"), buffer);
  try {
    decrypt(s, Text(1, charOf(0xE9)), buffer);
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& e) {
    expectError(e, decryptionError());
  }
  EXPECT_EQ(buffer.view(), u"kept");
}

TEST(TextCipher, AnEmptyTextNeedsNoBodyAfterItsFirstTwoCharacters) {
  // With a length of 0 there is no body position to miss, whatever the noise
  // count: the first two characters of an empty text's cipher text decrypt whole.
  const SecuritySettings& s = generated();
  bool sawNoise = false;
  for (int second = 0; second < 60; ++second) {
    FixtureClock clock(test::at(2025, 4, 1, 10, 0, second));
    platform::ScopedClock scoped(clock);
    const Text cipher = encrypt(s, u"");
    sawNoise = sawNoise || startOffsetOf(s, cipher) % s.text.noise_modulus != 0;
    SCOPED_TRACE(second);
    EXPECT_EQ(decrypt(s, cipher.substr(0, 2)), u"");
  }
  EXPECT_TRUE(sawNoise) << "no case with leading noise was met";
}

// Encrypt starts at an offset from 1 to start_span + 1 only, so a start character
// missing from the key, or found first past that span, marks a text that no
// encryption made: it is refused rather than read as a plain shift.
TEST(TextCipher, RefusesAStartCharacterOutsideTheStartSpan) {
  const SecuritySettings s = test::craftedSettings();  // start_span 60
  ASSERT_EQ(s.text.start_span, 60);
  const auto key = s.textKey();
  const auto at = [&](int position) { return charOf(key[static_cast<std::size_t>(position - 1)]); };
  struct Case {
    const char* name;
    char16_t start;
    bool refused;
  };
  const Case kCases[] = {
      {"missing from the key ('~')", u'~', true},
      {"missing from the key (a space)", u' ', true},
      // Read as '?' where a code is wanted, but '?' (position 31) does not stand for it.
      {"outside the character set", u'\u4E2D', true},
      {"at position 1", at(1), false},
      {"at position 61, the top of the span", at(61), false},
      {"first at position 62 ('a')", at(62), true},
      {"first at position 74 ('m', again at 100)", at(100), true},
      {"at the key's last position", at(111), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Long enough for any length that the second character announces.
    const Text cipher = Text{c.start} + Text(120, u'!');
    if (c.refused) {
      try {
        decrypt(s, cipher);
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        expectError(e, decryptionError());
      }
    } else {
      EXPECT_NO_THROW(decrypt(s, cipher));
    }
  }
}

// Known answers worked by hand from the cipher's steps, under the crafted key:
// positions 1..45 '!'..'M' (codes 33..77), 46 the control 01, 47..61 'N'..'\'
// (78..92), 62..87 'a'..'z', 88..110 'a'..'w', 111 0xE9; code range 32..124 (93
// codes), noise modulus 5, shortest cipher text 40.
//
// s = 23 (draw 22/60: 0.3667 * 60 + 1 = 23.00), plain "Kp7" (75, 112, 55), L = 3:
//   n = 23 mod 5 = 3, h = 5, trailing t = 40 - 2 - 3 - 3 = 32.
//   start: key[23] = '7'; length: (key[24] '8' 56 + 3) mod 93 + 32 = 91 '['.
//   noise: 3 draws of 0: 0 * 93 + 32 = 32 ' '.
//   i=1: p = (29 * 23 = 667) mod 111 + 1 = 1 + 1 = 2,    A = '"' 34,  (34 + 75) mod 93 + 32 = 48
//   '0' i=2: p = (30 * 23 = 690) mod 111 + 1 = 24 + 1 = 25,  A = '9' 57,  (57 + 112) mod 93 + 32 =
//   108 'l' i=3: p = (31 * 23 = 713) mod 111 + 1 = 47 + 1 = 48,  A = 'O' 79,  (79 + 55) mod 93 + 32
//   = 73 'I' trailing: 32 draws of 0, 32 spaces.
// s = 58 (draw 57/60: 0.95 * 60 + 1 = 58.00), plain "a;|0" (97, 59, 124, 48), L = 4:
//   n = 58 mod 5 = 3, h = 5, t = 40 - 2 - 3 - 4 = 31.
//   start: key[58] = 'Y'; length: (key[59] 'Z' 90 + 4) mod 93 + 32 = 33 '!'.
//   noise: 3 draws of 0.5: 0.5 * 93 + 32 = 78.5, to the even 78 'N'.
//   i=1: p = (64 * 58 = 3712) mod 111 + 1 = 49 + 1 = 50,   A = 'Q' 81,  (81 + 97) mod 93 + 32 = 117
//   'u' i=2: p = (65 * 58 = 3770) mod 111 + 1 = 107 + 1 = 108, A = 'u' 117, (117 + 59) mod 93 + 32
//   = 115 's' i=3: p = (66 * 58 = 3828) mod 111 + 1 = 54 + 1 = 55,   A = 'V' 86,  (86 + 124) mod 93
//   + 32 = 56 '8' i=4: p = (67 * 58 = 3886) mod 111 + 1 = 1 + 1 = 2,     A = '"' 34,  (34 + 48) mod
//   93 + 32 = 114 'r' trailing: the script has run out, 31 draws of 0, 31 spaces.
TEST(TextCipher, KnownAnswersAtLargerStartOffsets) {
  struct Case {
    const char* name;
    std::vector<float> draws;
    const char16_t* plain;
    Text cipher;
  };
  const Case kCases[] = {
      {"s = 23", {22.0f / 60, 0, 0, 0}, u"Kp7", Text(u"7[   0lI") + Text(32, u' ')},
      {"s = 58", {57.0f / 60, 0.5f, 0.5f, 0.5f}, u"a;|0", Text(u"Y!NNNus8r") + Text(31, u' ')},
  };
  const SecuritySettings s = test::craftedSettings();
  FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scoped(clock);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const platform::ScriptedDraws draws(c.draws);
    EXPECT_EQ(encrypt(s, c.plain), c.cipher);
    EXPECT_EQ(decrypt(s, c.cipher), c.plain);
  }
}

// The key position moves on by s for each character, so the key stream repeats
// every 111 / gcd(s, 111) characters: every 3 for s = 37 and s = 74. Such a start
// gives way to the next offset (the one before at the top of the span), within
// the same single draw.
TEST(TextCipher, StartOffsetsWhoseKeyStreamRepeatsWithinTheStampGiveWay) {
  struct Case {
    const char* name;
    int span;
    float draw;
    int start;  // the offset the cipher text starts from
  };
  const Case kCases[] = {
      {"37 gives way to 38", 60, 36.0f / 60, 38},
      {"74 gives way to 75", 80, 73.0f / 80, 75},
      {"37 at the top of the span gives way to 36", 36, 0.999f, 36},
      {"74 at the top of the span gives way to 73", 73, 0.999f, 73},
      {"36 stays", 60, 35.0f / 60, 36},
      {"38 stays", 60, 37.0f / 60, 38},
      {"the top, 61, stays", 60, 0.999f, 61},
  };
  const Text plain = u"091724064123148718483[|[12:|:9^.^86400";
  FixtureClock clock(test::at(2024, 9, 17, 6, 41, 23));
  platform::ScopedClock scoped(clock);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SecuritySettings s = test::craftedSettings();  // key positions 1..87 distinct
    s.text.start_span = c.span;
    const auto key = s.textKey();
    Text cipher;
    std::size_t taken = 0;
    {
      const platform::ScriptedDraws draws({c.draw});
      cipher = encrypt(s, plain);
      taken = draws.taken();
    }
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(cipher[0], charOf(key[static_cast<std::size_t>(c.start - 1)]));
    EXPECT_EQ(decrypt(s, cipher), plain);
    // One draw for the start, then one for each noise character.
    const std::size_t n = static_cast<std::size_t>(c.start % s.text.noise_modulus);
    const std::size_t trailing =
        std::max<std::size_t>(static_cast<std::size_t>(s.text.min_cipher_length),
                              2 + n + plain.size()) -
        (2 + n + plain.size());
    EXPECT_EQ(taken, 1 + n + trailing);
  }
}

}  // namespace
}  // namespace kp::security
