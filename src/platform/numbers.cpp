// The number rules the ciphers and the conversions share: reading decimal text as
// a double, and rounding a real to an integer with halves to the even neighbour.
#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace kp::platform {
namespace {

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

double roundHalfEven(double x) noexcept {
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff < 0.5) return f;
  if (diff > 0.5) return f + 1;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1;
}

// Decimal text of any length is read in one pass into a short equivalent form:
// leading zeros dropped, at most kKeptDigits significant digits, and a single
// nonzero digit standing for any nonzero digits beyond them. A double's rounding
// is settled within the first 768 significant digits, and the standing digit
// keeps a value that lies just past a halfway point on the right side of it, so
// the short form reads as the same double as the whole text would.
double parseNumber(TextView text) {
  constexpr std::size_t kKeptDigits = 800;
  // Past this, any exponent is out of a double's range either way.
  constexpr int64_t kExponentLimit = 100'000;
  const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };

  // Up to 15 plain digits, the common case, are a whole number a double holds
  // exactly: what the general reading below gives, without its cost.
  if (!text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), isDigit)) {
    int64_t whole = 0;
    for (const char16_t c : text) whole = whole * 10 + (c - u'0');
    return static_cast<double>(whole);
  }

  std::size_t i = 0;
  std::size_t e = text.size();
  while (i < e && isBlank(text[i])) ++i;
  while (e > i && isBlank(text[e - 1])) --e;
  bool negative = false;
  if (i < e && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';

  // The value is digits * 10^exponent.
  std::string digits;
  int64_t exponent = 0;
  bool sawDigit = false;
  bool dropped = false;  // a nonzero digit beyond the kept ones
  const auto take = [&](char16_t c, bool fraction) {
    sawDigit = true;
    if (digits.empty() && c == u'0') {
      if (fraction) --exponent;
    } else if (digits.size() < kKeptDigits) {
      digits.push_back(static_cast<char>(c));
      if (fraction) --exponent;
    } else {
      if (!fraction) ++exponent;
      dropped = dropped || c != u'0';
    }
  };
  for (; i < e && isDigit(text[i]); ++i) take(text[i], false);
  if (i < e && text[i] == u'.') {
    for (++i; i < e && isDigit(text[i]); ++i) take(text[i], true);
  }
  if (!sawDigit) throw platformError(errc::kTypeMismatch);

  if (i < e && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < e && (text[i] == u'+' || text[i] == u'-')) negativeExponent = text[i++] == u'-';
    if (i == e || !isDigit(text[i])) throw platformError(errc::kTypeMismatch);
    // The digits shift the exponent by at most the text's length, so a written
    // exponent held at that length plus the limit still lands past the limit.
    const int64_t writtenLimit = static_cast<int64_t>(text.size()) + kExponentLimit;
    int64_t written = 0;
    for (; i < e && isDigit(text[i]); ++i) {
      written = std::min<int64_t>(written * 10 + (text[i] - u'0'), writtenLimit);
    }
    exponent += negativeExponent ? -written : written;
  }
  if (i != e) throw platformError(errc::kTypeMismatch);
  if (digits.empty()) return negative ? -0.0 : 0.0;

  if (dropped) {
    digits.push_back('1');
    --exponent;
  }
  exponent = std::clamp(exponent, -kExponentLimit, kExponentLimit);
  std::string shortForm = negative ? "-" : "";
  shortForm += digits;
  shortForm += 'e';
  shortForm += std::to_string(exponent);
  double value = 0;
  const char* first = shortForm.data();
  const char* last = first + shortForm.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) throw platformError(errc::kOverflow);
  if (ec != std::errc() || ptr != last) throw platformError(errc::kTypeMismatch);
  return value;
}

}  // namespace kp::platform
