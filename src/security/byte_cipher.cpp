// The byte cipher: the text cipher's layout over the whole 8-bit range, with fixed
// lead and trail noise and only the bar escaped. Every failure is the empty text.
#include "security/byte_cipher.h"

#include <algorithm>

#include "security/cipher_common.h"

namespace kp::security {

using platform::charOf;
using platform::Text;
using platform::TextView;

Text encryptBytes(const SecuritySettings& set, TextView plain) noexcept {
  try {
    const ByteCipherSettings& b = set.bytes;
    platform::randomize(detail::clockSeed(platform::clock().now()));
    const int64_t s = detail::drawStartOffset(b.start_span);

    const int64_t range = b.code_range;
    const int64_t low = b.code_low;
    const int64_t length = static_cast<int64_t>(plain.size());
    // A text that could not come back whole is refused: one of a whole range or
    // more (its length travels modulo the range), or one with a code the range
    // cannot hold.
    if (range <= 0 || length >= range) return Text();
    for (char16_t c : plain) {
      if (detail::codeOfFast(c) >= range) return Text();
    }
    const JoinedKey key(set, JoinedKey::Cipher::Bytes);
    const int64_t keyLength = static_cast<int64_t>(key.size());
    const int noiseModulus = set.text.noise_modulus;
    if (noiseModulus <= 0 || s < 1 || s + 1 > keyLength) return Text();
    const int64_t n = s % noiseModulus;
    const int64_t h = 2 + n;
    const int64_t trailing = set.text.min_cipher_length - 2 - n - length;
    if (n > detail::kIntegerMax || trailing < -detail::kIntegerMax - 1 ||
        trailing > detail::kIntegerMax || length >= detail::kIntegerMax ||
        (length + s + h) * s > detail::kLongMax) {
      return Text();
    }

    // The bar escape applied as each character is made, as one pass at the end would.
    const char16_t barEscape = charOf(b.bar_escape);
    const auto escape = [barEscape](char16_t c) { return c == u'|' ? barEscape : c; };
    const auto escaped = [escape](int64_t code) { return escape(detail::charOfFast(code)); };

    Text out(static_cast<std::size_t>(h + length + (trailing > 0 ? trailing : 0)), u'\0');
    char16_t* w = out.data();
    *w++ = escaped(key[static_cast<std::size_t>(s - 1)]);
    *w++ = escaped((key[static_cast<std::size_t>(s)] + length) % range + low);
    w = std::fill_n(w, n, escaped(b.lead_noise));
    detail::encryptBody(key.data(), keyLength, s, ((1 + s + h) * s) % keyLength, plain, range, low,
                        escape, w);
    w += length;
    if (trailing > 0) std::fill_n(w, trailing, escaped(b.trail_noise));
    return out;
  } catch (...) {
    return Text();
  }
}

Text decryptBytes(const SecuritySettings& set, TextView cipher) noexcept {
  try {
    const ByteCipherSettings& b = set.bytes;
    const JoinedKey key(set, JoinedKey::Cipher::Bytes);
    const int64_t keyLength = static_cast<int64_t>(key.size());
    const int64_t range = b.code_range;
    const int64_t low = b.code_low;
    const int noiseModulus = set.text.noise_modulus;
    if (cipher.size() < 2 || range <= 0 || noiseModulus <= 0) return Text();

    const char16_t barEscape = charOf(b.bar_escape);
    const auto restored = [barEscape](char16_t c) { return c == barEscape ? u'|' : c; };

    const char16_t first = restored(cipher[0]);
    const int64_t s = detail::firstPosition(key.bytes(), first);
    if (s + 1 > keyLength) return Text();

    const int64_t lengthKey = key[static_cast<std::size_t>(s)];
    const int64_t lengthCode = platform::codeOf(restored(cipher[1]));
    const int64_t d = detail::liftTo((lengthCode - lengthKey) % range - low, 0, range);
    const int64_t n = s % noiseModulus;
    const int64_t last = n + 2 + d;
    // An empty plain text has no body position, so a text of two characters or
    // more holds all it announces.
    if (last >= detail::kIntegerMax || (d > 0 && static_cast<int64_t>(cipher.size()) < last) ||
        (last + s) * s > detail::kLongMax) {
      return Text();
    }

    Text out(static_cast<std::size_t>(d), u'\0');
    detail::decryptBody(key.data(), keyLength, s, ((n + 3 + s) * s) % keyLength,
                        cipher.data() + n + 2, static_cast<std::size_t>(d), range, low, 0, restored,
                        out.data());
    return out;
  } catch (...) {
    return Text();
  }
}

}  // namespace kp::security
