// Variant conversions under automation rules.
#include "platform/variant.h"

#include <cctype>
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

double parseNumber(TextView text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  if (b == e || e - b > 64) throw platformError(errc::kTypeMismatch);
  std::string ascii;
  for (std::size_t i = b; i < e; ++i) {
    const char16_t c = text[i];
    if (c > 0x7F) throw platformError(errc::kTypeMismatch);
    ascii.push_back(static_cast<char>(c));
  }
  // from_chars takes a leading '-' but not a '+'; after a '+' no second sign may follow.
  const std::size_t start = ascii[0] == '+' ? 1 : 0;
  if (start == 1 && ascii.size() > 1 && (ascii[1] == '+' || ascii[1] == '-')) {
    throw platformError(errc::kTypeMismatch);
  }
  // Only digits or a decimal point may begin the number itself: no "inf" or "nan".
  const std::size_t digits = start + (ascii[start] == '-' ? 1 : 0);
  if (digits >= ascii.size() ||
      !(std::isdigit(static_cast<unsigned char>(ascii[digits])) || ascii[digits] == '.')) {
    throw platformError(errc::kTypeMismatch);
  }
  double value = 0;
  const char* first = ascii.data() + start;
  const char* last = ascii.data() + ascii.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) throw platformError(errc::kOverflow);
  if (ec != std::errc() || ptr != last) throw platformError(errc::kTypeMismatch);
  return value;
}

Variant Variant::text(Text s) {
  Variant r(VarKind::String);
  r.text_ = std::move(s);
  return r;
}

Variant Variant::object(ObjectRef o) {
  Variant r(VarKind::Object);
  r.object_ = std::move(o);
  return r;
}

Variant Variant::defaultValue() const {
  if (!object_) throw platformError(errc::kObjectVariableNotSet);
  Variant v = callById(object_, kDefaultMember, CallKind::PropertyGet, {});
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
      if (equalsNoCase(text_, u"True")) return true;
      if (equalsNoCase(text_, u"False")) return false;
      return parseNumber(text_) != 0;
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

int32_t Variant::toLong() const {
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
      return static_cast<int32_t>(realToWhole(parseNumber(text_), INT32_MIN, INT32_MAX));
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
      return parseNumber(text_);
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
      return text_;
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
  return object_;
}

bool operator==(const Variant& a, const Variant& b) noexcept {
  return a.kind_ == b.kind_ && a.int_ == b.int_ && a.real_ == b.real_ && a.text_ == b.text_ &&
         a.object_ == b.object_;
}

}  // namespace kp::platform
