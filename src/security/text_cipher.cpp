// The text cipher: start character, length character, random noise around a body
// keyed by position, then the bar and semicolon escapes. Decryption reads only the
// first two characters and the body, so trailing noise never matters.
#include "security/text_cipher.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "security/cipher_common.h"
#include "security/errors.h"

namespace kp::security {

using platform::charOf;
using platform::Text;
using platform::TextView;

namespace {

// count noise characters at w, each a fresh draw scaled over the range (codes
// low..high+1), escaped. The draws are taken a block at a time.
template <class Escaped>
char16_t* writeNoise(char16_t* w, int64_t count, int64_t range, int64_t low,
                     Escaped escaped) noexcept {
  std::array<float, 32> draws;
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(count, draws.size()));
    platform::rndFill({draws.data(), n});
    for (std::size_t i = 0; i < n; ++i)
      *w++ = escaped(detail::roundDrawHalfEven(draws[i], range, low));
    count -= static_cast<int64_t>(n);
  }
  return w;
}

// The challenge opens with the 12 characters of a clock stamp that anyone can
// guess.
constexpr int64_t kStampLength = 12;

// The key position moves on by s for each character, so the key stream repeats
// every keyLength / gcd(s, keyLength) characters. A start whose stream repeats
// within the stamp would let the stamp's guessed characters give away the key
// characters under the counter (with 111 key characters: s = 37 and s = 74). Such
// a start gives way to the next one, or the one before at the top of the span;
// the draw is not repeated, so the number of draws stays the same. With a key of
// 111 characters (3 x 37) a neighbour of a multiple of 37 is never one itself.
int64_t avoidShortPeriod(int64_t s, int64_t span, int64_t keyLength) noexcept {
  if (s < 1 || keyLength / std::gcd(s, keyLength) > kStampLength) return s;
  return s <= span ? s + 1 : s - 1;
}

}  // namespace

Text encrypt(const SecuritySettings& set, TextView plain) {
  const TextCipherSettings& t = set.text;
  const int low = t.code_low;
  const int high = t.code_high;
  for (char16_t c : plain) {
    const int code = detail::codeOfFast(c);
    if (code < low || code > high) throw encryptionError(true);
  }

  // One reading serves both seeds: the same as two readings within one microsecond.
  const platform::DateTime now = platform::clock().now();
  platform::randomize(detail::clockSeed(now));
  const int64_t drawn = detail::drawStartOffset(t.start_span);

  const int64_t range = t.codeRange();
  const int64_t length = static_cast<int64_t>(plain.size());
  // A text of a whole range or more could not come back whole: its length
  // character holds the length modulo the range only.
  if (length >= range) throw encryptionError();
  const JoinedKey key(set, JoinedKey::Cipher::Text);
  const int64_t keyLength = static_cast<int64_t>(key.size());
  if (keyLength < 1) throw encryptionError();
  const int64_t s = avoidShortPeriod(drawn, t.start_span, keyLength);
  if (range <= 0 || t.noise_modulus <= 0 || s < 1 || s + 1 > keyLength) throw encryptionError();
  const int64_t n = s % t.noise_modulus;
  const int64_t h = 2 + n;
  const int64_t trailing = t.min_cipher_length - 2 - n - length;
  if (n > detail::kIntegerMax || trailing < -detail::kIntegerMax - 1 ||
      trailing > detail::kIntegerMax || length >= detail::kIntegerMax ||
      (length + s + h) * s > detail::kLongMax) {
    throw encryptionError();
  }

  // Escapes applied as each character is made: the same as replacing every bar
  // and then every semicolon in the finished text.
  const char16_t barEscape = charOf(t.bar_escape);
  const char16_t semicolonEscape = charOf(t.semicolon_escape);
  const auto escape = [barEscape, semicolonEscape](char16_t c) {
    if (c == u'|') c = barEscape;
    if (c == u';') c = semicolonEscape;
    return c;
  };
  const auto escaped = [escape](int64_t code) { return escape(detail::charOfFast(code)); };

  Text out(static_cast<std::size_t>(h + length + (trailing > 0 ? trailing : 0)), u'\0');
  char16_t* w = out.data();
  *w++ = escaped(key[static_cast<std::size_t>(s - 1)]);
  *w++ = escaped((key[static_cast<std::size_t>(s)] + length) % range + low);
  w = writeNoise(w, n, range, low, escaped);
  detail::encryptBody(key.data(), keyLength, s, ((1 + s + h) * s) % keyLength, plain, range, low,
                      escape, w);
  w += length;

  platform::randomizeFrom(now);
  writeNoise(w, trailing, range, low, escaped);
  return out;
}

namespace {

// room(n) gives the place of the n characters of the plain text, once the cipher
// text has passed every check.
template <class Room>
void decryptInto(const SecuritySettings& set, TextView cipher, Room room) {
  if (cipher.empty()) {
    room(0);
    return;
  }
  const TextCipherSettings& t = set.text;
  const JoinedKey key(set, JoinedKey::Cipher::Text);
  const int64_t keyLength = static_cast<int64_t>(key.size());
  const int64_t range = t.codeRange();
  const int64_t low = t.code_low;
  if (range <= 0 || t.noise_modulus <= 0) throw decryptionError();

  const char16_t barEscape = charOf(t.bar_escape);
  const char16_t semicolonEscape = charOf(t.semicolon_escape);
  const auto restored = [barEscape, semicolonEscape](char16_t c) {
    if (c == barEscape) c = u'|';
    if (c == semicolonEscape) c = u';';
    return c;
  };

  // The start offset: where the first character first occurs in the key.
  // Encryption only starts from 1 to start_span + 1; any other start (0 for a
  // character missing from the key) marks a forged text, which read as a plain
  // shift would give up the key's first character to a few guesses.
  const char16_t first = restored(cipher[0]);
  const int64_t s = detail::firstPosition(key.bytes(), first);
  if (cipher.size() < 2 || s < 1 || s > int64_t{t.start_span} + 1 || s + 1 > keyLength) {
    throw decryptionError();
  }

  const int64_t lengthKey = key[static_cast<std::size_t>(s)];
  const int64_t lengthCode = platform::codeOf(restored(cipher[1]));
  const int64_t d = detail::liftTo((lengthCode - lengthKey) % range - low, 0, range);
  const int64_t n = s % t.noise_modulus;
  const int64_t last = n + 2 + d;
  // An empty plain text has no body position, so a text of two characters or
  // more holds all it announces.
  if (last >= detail::kIntegerMax || (d > 0 && static_cast<int64_t>(cipher.size()) < last) ||
      (last + s) * s > detail::kLongMax) {
    throw decryptionError();
  }

  char16_t* out = room(static_cast<std::size_t>(d));
  detail::decryptBody(key.data(), keyLength, s, ((n + 3 + s) * s) % keyLength,
                      cipher.data() + n + 2, static_cast<std::size_t>(d), range, low, low, restored,
                      out);
}

}  // namespace

Text decrypt(const SecuritySettings& set, TextView cipher) {
  Text out;
  decryptInto(set, cipher, [&out](std::size_t n) {
    out.assign(n, u'\0');
    return out.data();
  });
  return out;
}

void decrypt(const SecuritySettings& set, TextView cipher, InlineText& plain) {
  decryptInto(set, cipher, [&plain](std::size_t n) { return plain.room(n); });
}

}  // namespace kp::security
