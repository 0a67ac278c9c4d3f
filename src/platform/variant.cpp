// Variant conversions under automation rules.
#include "platform/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "platform/latebound.h"

namespace kp::platform {
namespace {

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

int64_t realToWhole(double d, int64_t lo, int64_t hi) {
  if (!std::isfinite(d)) throw platformError(errc::kOverflow);
  const double r = roundHalfEven(d);
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) {
    throw platformError(errc::kOverflow);
  }
  return static_cast<int64_t>(r);
}

// The shortest general form with the given significant digits, as "%G" writes it
// in the C locale, whatever the process's locale: a library runs in its caller's
// locale, and its number text must read back everywhere.
Text formatReal(double d, int digits) {
  char buf[40];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
  Text out;
  if (ec != std::errc()) return out;
  for (const char* p = buf; p != end; ++p) {
    const char c = *p;
    out.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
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

const Text& Variant::emptyText() noexcept {
  static const Text kEmpty;
  return kEmpty;
}

const ObjectRef& Variant::nothing() noexcept {
  static const ObjectRef kNothing;
  return kNothing;
}

Variant Variant::text(Text s) {
  Variant r(VarKind::String);
  r.heavy_ = std::move(s);
  return r;
}

Variant Variant::defaultValue() const {
  if (!objectValue()) throw platformError(errc::kObjectVariableNotSet);
  Variant v = callById(objectValue(), kDefaultMember, CallKind::PropertyGet, {});
  if (v.isObject()) throw platformError(errc::kTypeMismatch);
  return v;
}

bool Variant::toBoolean() const {
  switch (kind_) {
    case VarKind::Empty:
      return false;
    case VarKind::Boolean:
    case VarKind::Integer:
    case VarKind::Long:
      return int_ != 0;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date:
      return real_ != 0;
    case VarKind::String:
      if (equalsNoCase(textValue(), u"True")) return true;
      if (equalsNoCase(textValue(), u"False")) return false;
      return parseNumber(textValue()) != 0;
    case VarKind::Object:
      return defaultValue().toBoolean();
    case VarKind::Null:
      throw platformError(errc::kInvalidUseOfNull);
    case VarKind::Missing:
    case VarKind::Error:
      break;
  }
  throw platformError(errc::kTypeMismatch);
}

int16_t Variant::toInteger() const {
  return checkedInteger(toLong());
}

int32_t Variant::anyToLong() const {
  switch (kind_) {
    case VarKind::Empty:
      return 0;
    case VarKind::Boolean:
    case VarKind::Integer:
    case VarKind::Long:
      return int_;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date:
      return static_cast<int32_t>(realToWhole(real_, INT32_MIN, INT32_MAX));
    case VarKind::String:
      return static_cast<int32_t>(realToWhole(parseNumber(textValue()), INT32_MIN, INT32_MAX));
    case VarKind::Object:
      return defaultValue().toLong();
    case VarKind::Null:
      throw platformError(errc::kInvalidUseOfNull);
    case VarKind::Missing:
    case VarKind::Error:
      break;
  }
  throw platformError(errc::kTypeMismatch);
}

double Variant::toDouble() const {
  switch (kind_) {
    case VarKind::Empty:
      return 0;
    case VarKind::Boolean:
    case VarKind::Integer:
    case VarKind::Long:
      return int_;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date:
      return real_;
    case VarKind::String:
      return parseNumber(textValue());
    case VarKind::Object:
      return defaultValue().toDouble();
    case VarKind::Null:
      throw platformError(errc::kInvalidUseOfNull);
    case VarKind::Missing:
    case VarKind::Error:
      break;
  }
  throw platformError(errc::kTypeMismatch);
}

Text Variant::toText() const {
  switch (kind_) {
    case VarKind::Empty:
      return {};
    case VarKind::String:
      return textValue();
    case VarKind::Boolean:
      return int_ != 0 ? u"True" : u"False";
    case VarKind::Integer:
    case VarKind::Long:
      return longToText(int_);
    case VarKind::Single:
      return formatReal(real_, 7);
    case VarKind::Double:
    case VarKind::Date:
      return formatReal(real_, 15);
    case VarKind::Object:
      return defaultValue().toText();
    case VarKind::Null:
      throw platformError(errc::kInvalidUseOfNull);
    case VarKind::Missing:
    case VarKind::Error:
      break;
  }
  throw platformError(errc::kTypeMismatch);
}

ObjectRef Variant::toObject() const {
  if (kind_ != VarKind::Object) throw platformError(errc::kObjectRequired);
  return objectValue();
}

bool operator==(const Variant& a, const Variant& b) noexcept {
  return a.kind_ == b.kind_ && a.int_ == b.int_ && a.real_ == b.real_ && a.heavy_ == b.heavy_;
}

}  // namespace kp::platform
