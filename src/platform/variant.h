// Variant: the tagged value of the object model, with conversions that follow
// automation rules (half-to-even rounding, overflow and type-mismatch errors).
#pragma once

#include <cstdint>

#include <utility>
#include <variant>

#include "platform/object.h"
#include "platform/text.h"

namespace kp::platform {

enum class VarKind : uint8_t {
  Empty,
  Null,
  Missing,  // an omitted optional argument: not an object
  Boolean,
  Integer,
  Long,
  Single,
  Double,
  Date,
  String,
  Object,
  Error,
};

class Variant {
 public:
  // Written out: for a defaulted one GCC clears the whole object with a string
  // store, which on 32-bit x86 is slow to start.
  Variant() noexcept {}  // NOLINT(modernize-use-equals-default)

  static Variant null() { return Variant(VarKind::Null); }
  static Variant missing() { return Variant(VarKind::Missing); }
  static Variant boolean(bool b) { return withInt(VarKind::Boolean, b ? -1 : 0); }
  static Variant integer(int16_t i) { return withInt(VarKind::Integer, i); }
  static Variant fromLong(int32_t l) { return withInt(VarKind::Long, l); }
  static Variant single(float f) { return withReal(VarKind::Single, f); }
  static Variant fromDouble(double d) { return withReal(VarKind::Double, d); }
  // A date as days since 1899-12-30, the fraction being the time of day.
  static Variant date(double d) { return withReal(VarKind::Date, d); }
  static Variant error(int32_t code) { return withInt(VarKind::Error, code); }
  static Variant text(Text s);
  static Variant object(ObjectRef o) {
    Variant r(VarKind::Object);
    r.heavy_ = std::move(o);
    return r;
  }

  VarKind kind() const noexcept { return kind_; }
  bool isEmpty() const noexcept { return kind_ == VarKind::Empty; }
  bool isNull() const noexcept { return kind_ == VarKind::Null; }
  bool isMissing() const noexcept { return kind_ == VarKind::Missing; }
  // True for an object reference, Nothing included.
  bool isObject() const noexcept { return kind_ == VarKind::Object; }
  bool isText() const noexcept { return kind_ == VarKind::String; }

  // Direct access for the matching kind (empty text and Nothing otherwise).
  const Text& textValue() const noexcept {
    const Text* t = std::get_if<Text>(&heavy_);
    return t != nullptr ? *t : emptyText();
  }
  const ObjectRef& objectValue() const noexcept {
    const ObjectRef* o = std::get_if<ObjectRef>(&heavy_);
    return o != nullptr ? *o : nothing();
  }
  // The code of an Error value.
  int32_t errorCode() const noexcept { return int_; }

  // Conversions; each raises the platform's error when the value has none.
  bool toBoolean() const;
  int16_t toInteger() const;
  int32_t toLong() const { return kind_ == VarKind::Long ? int_ : anyToLong(); }
  double toDouble() const;
  Text toText() const;
  ObjectRef toObject() const;

  friend bool operator==(const Variant& a, const Variant& b) noexcept;

 private:
  explicit Variant(VarKind k) noexcept : kind_(k) {}
  static Variant withInt(VarKind k, int32_t v) {
    Variant r(k);
    r.int_ = v;
    return r;
  }
  static Variant withReal(VarKind k, double v) {
    Variant r(k);
    r.real_ = v;
    return r;
  }
  int32_t anyToLong() const;
  // An object read as a value yields its default member.
  Variant defaultValue() const;

  static const Text& emptyText() noexcept;
  static const ObjectRef& nothing() noexcept;

  VarKind kind_ = VarKind::Empty;
  int32_t int_ = 0;
  double real_ = 0;
  // Only a text or an object has a part that needs copying and releasing; a
  // number stays a few plain bytes, which keeps every call's arguments cheap.
  std::variant<std::monostate, Text, ObjectRef> heavy_;
};

}  // namespace kp::platform
