// The text cipher: start character, length character, random noise around a body
// keyed by position, then the bar and semicolon escapes. Decryption reads only the
// first two characters and the body, so trailing noise never matters.
#include "security/text_cipher.h"

#include "security/cipher_common.h"
#include "security/errors.h"

namespace kp::security {

using platform::charOf;
using platform::codeOf;
using platform::Text;
using platform::TextView;

namespace {

// A noise character: a fresh draw scaled over the range, codes low..high+1.
int noiseCode(int range, int low) noexcept {
  const double r = static_cast<double>(platform::rnd());
  return static_cast<int>(platform::roundHalfEven(r * range + low));
}

}  // namespace

Text encrypt(const SecuritySettings& set, TextView plain) {
  const TextCipherSettings& t = set.text;
  const int low = t.code_low;
  const int high = t.code_high;
  for (char16_t c : plain) {
    const int code = codeOf(c);
    if (code < low || code > high) throw encryptionError(true);
  }

  platform::randomize(detail::clockSeed());
  const int64_t s = detail::drawStartOffset(t.start_span);

  const int64_t range = t.codeRange();
  const int64_t length = static_cast<int64_t>(plain.size());
  // A text of a whole range or more could not come back whole: its length
  // character holds the length modulo the range only.
  if (length >= range) throw encryptionError();
  const auto key = set.textKey();
  const int64_t keyLength = static_cast<int64_t>(key.size());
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
  const auto escaped = [&](int code) {
    char16_t c = charOf(code);
    if (c == u'|') c = barEscape;
    if (c == u';') c = semicolonEscape;
    return c;
  };

  Text out;
  out.reserve(static_cast<std::size_t>(h + length + (trailing > 0 ? trailing : 0)));
  out.push_back(escaped(key[static_cast<std::size_t>(s - 1)]));
  out.push_back(
      escaped(static_cast<int>((key[static_cast<std::size_t>(s)] + length) % range + low)));
  const int r = static_cast<int>(range);
  for (int64_t k = 0; k < n; ++k) out.push_back(escaped(noiseCode(r, low)));

  // Key position ((i + s + h) * s) mod keyLength, moved on by s for each i.
  int64_t p = ((1 + s + h) * s) % keyLength;
  for (char16_t c : plain) {
    const int code = key[static_cast<std::size_t>(p)] + codeOf(c);
    out.push_back(escaped(static_cast<int>(code % range + low)));
    p += s;
    if (p >= keyLength) p -= keyLength;
  }

  platform::randomizeFromClock();
  for (int64_t k = 0; k < trailing; ++k) out.push_back(escaped(noiseCode(r, low)));
  return out;
}

Text decrypt(const SecuritySettings& set, TextView cipher) {
  if (cipher.empty()) return Text();
  const TextCipherSettings& t = set.text;
  const auto key = set.textKey();
  const int64_t keyLength = static_cast<int64_t>(key.size());
  const int64_t range = t.codeRange();
  const int64_t low = t.code_low;
  if (range <= 0 || t.noise_modulus <= 0) throw decryptionError();

  const char16_t barEscape = charOf(t.bar_escape);
  const char16_t semicolonEscape = charOf(t.semicolon_escape);
  const auto restored = [&](char16_t c) {
    if (c == barEscape) c = u'|';
    if (c == semicolonEscape) c = u';';
    return c;
  };

  // The start offset: where the first character first occurs in the key, 0 when
  // it does not.
  const char16_t first = restored(cipher[0]);
  int64_t s = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (charOf(key[i]) == first) {
      s = static_cast<int64_t>(i) + 1;
      break;
    }
  }
  if (cipher.size() < 2 || s + 1 > keyLength) throw decryptionError();

  const int64_t lengthKey = key[static_cast<std::size_t>(s)];
  const int64_t lengthCode = codeOf(restored(cipher[1]));
  const int64_t d = detail::liftTo((lengthCode - lengthKey) % range - low, 0, range);
  const int64_t n = s % t.noise_modulus;
  const int64_t last = n + 2 + d;
  if (last >= detail::kIntegerMax || static_cast<int64_t>(cipher.size()) < last ||
      (last + s) * s > detail::kLongMax) {
    throw decryptionError();
  }

  Text out;
  out.reserve(static_cast<std::size_t>(d));
  int64_t p = ((n + 3 + s) * s) % keyLength;
  for (int64_t j = n + 3; j <= last; ++j) {
    const int64_t c = codeOf(restored(cipher[static_cast<std::size_t>(j - 1)]));
    const int64_t a = key[static_cast<std::size_t>(p)];
    const int64_t v = detail::liftTo((c - a) % range - low, low, range);
    out.push_back(charOf(static_cast<int>(v)));
    p += s;
    if (p >= keyLength) p -= keyLength;
  }
  return out;
}

}  // namespace kp::security
