// Variant conversions under automation rules.
#include "platform/variant.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "platform/latebound.h"
#include "platform/numbers.h"

namespace kp::platform {
namespace {

// Turns a tagged value into a truth value, whole number, real, text or object, switching on its
// kind to pick the stored field to read. Reals and numeric text share one rounding and range check
// on their way to a whole number. An object read as a value is first replaced by its default
// member, which is then converted in turn. Null raises its own error, while Missing and Error
// values end in a type mismatch.
int64_t realToWhole(double d, int64_t lo, int64_t hi) {
  // NaN must be stopped here: it would pass both range comparisons below, and casting it to an
  // integer is undefined.
  if (!std::isfinite(d)) throw platformError(errc::kOverflow);
  const double r = roundHalfEven(d);
  // The range is tested after rounding: for a Long, 2147483647.4 becomes 2147483647 and passes,
  // while 2147483647.5 becomes 2147483648 and overflows.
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
    // Capitals as "%G" has them: 1e+20 becomes 1E+20.
    out.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
}

}  // namespace

const Text& Variant::emptyText() noexcept {
  // A static, because textValue() hands out a reference that must outlive the call.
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
  // Refusing an object here keeps the conversions that call this from recursing more than one
  // level.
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
  // Rounding happens once, in the Long conversion; 32767.5 arrives here as 32768.
  return checkedInteger(toLong());
}

int32_t Variant::anyToLong() const {
  switch (kind_) {
    case VarKind::Empty:
      return 0;
    case VarKind::Boolean:
    case VarKind::Integer:
    case VarKind::Long:
      // True is stored as -1, so it converts to -1, not 1.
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
      // Seven digits hide the widening to double: a Single 0.1 is held as 0.10000000149 and still
      // reads 0.1.
      return formatReal(real_, 7);
    case VarKind::Double:
    // A date comes out as its day count, such as 1.5, not as a calendar date.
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
  // Only the kind is tested, so Nothing passes and comes back as an empty reference.
  if (kind_ != VarKind::Object) throw platformError(errc::kObjectRequired);
  return objectValue();
}

bool operator==(const Variant& a, const Variant& b) noexcept {
  // Fields a kind does not use keep their defaults, so comparing all of them is sound. Nothing is
  // converted: Integer 1 differs from Long 1, and a NaN differs from itself.
  return a.kind_ == b.kind_ && a.int_ == b.int_ && a.real_ == b.real_ && a.heavy_ == b.heavy_;
}

}  // namespace kp::platform
