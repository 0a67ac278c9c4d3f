// Variant's conversions and parseNumber on arbitrary values: only the platform's
// conversion errors may come out, and the conversions agree with each other (a
// Long is its Double rounded half to even, an Integer is a Long that fits, a
// number's text reads back as the number).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz_common.h"
#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/variant.h"

namespace {

using namespace kp;
using platform::Text;
using platform::Variant;
namespace errc = platform::errc;

// Reads the input front to back; past its end every read gives zeros.
struct Input {
  const uint8_t* p;
  std::size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  template <class T>
  T raw() {
    uint8_t b[sizeof(T)] = {};
    for (auto& x : b) x = byte();
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
};

// An object whose default member (dispatch id 0) is a given value, as reading an
// object as a value calls; with no value it has no default member.
class ValueObject final : public platform::Object {
 public:
  explicit ValueObject(const Variant* value)
      : value_(value != nullptr), v_(value ? *value : Variant()) {}
  void addRef() noexcept override { ++refs_; }
  void release() noexcept override {
    if (--refs_ == 0) delete this;
  }
  bool memberId(platform::TextView, platform::DispId&) noexcept override { return false; }
  bool invoke(platform::DispId id, platform::CallKind, std::span<const Variant>, Variant& result,
              platform::ErrorInfo& error) noexcept override {
    if (id != platform::kDefaultMember || !value_) {
      error = platform::platformError(errc::kMemberNotFound).info();
      return false;
    }
    result = v_;
    return true;
  }

 private:
  bool value_;
  Variant v_;
  int refs_ = 0;
};

Variant valueFrom(Input& in, int depth) {
  const uint8_t kind = in.byte();
  switch (kind % 13) {
    case 0:
      return Variant();
    case 1:
      return Variant::null();
    case 2:
      return Variant::missing();
    case 3:
      return Variant::boolean(in.byte() % 2 != 0);
    case 4:
      return Variant::integer(in.raw<int16_t>());
    case 5:
      return Variant::fromLong(in.raw<int32_t>());
    case 6:
      return Variant::single(in.raw<float>());
    case 7:
      return Variant::fromDouble(in.raw<double>());
    case 8:
      return Variant::date(in.raw<double>());
    case 9:
      return Variant::error(in.raw<int32_t>());
    case 10: {
      // An object: Nothing, one without a default member, or one whose default
      // member is another value (which may be an object again, a few levels deep).
      const uint8_t which = in.byte() % 3;
      if (which == 0) return Variant::object(nullptr);
      if (which == 1 || depth > 3)
        return Variant::object(platform::ObjectRef(new ValueObject(nullptr)));
      const Variant inner = valueFrom(in, depth + 1);
      return Variant::object(platform::ObjectRef(new ValueObject(&inner)));
    }
    default: {
      // The rest of the input as text, in one of textFrom's two readings.
      const Text t = fuzz::textFrom(in.p, in.n);
      in.n = 0;
      return Variant::text(t);
    }
  }
}

// Runs a conversion; true with its value, or false after an allowed error.
template <class T, class Fn>
bool attempt(Fn fn, T& out, std::initializer_list<int32_t> allowed) {
  try {
    out = fn();
    return true;
  } catch (const platform::Error& e) {
    for (int32_t n : allowed) {
      if (e.number() == n) return false;
    }
    std::abort();
  } catch (...) {
    std::abort();
  }
}

constexpr auto kConversionErrors = {errc::kTypeMismatch, errc::kOverflow, errc::kInvalidUseOfNull,
                                    errc::kObjectVariableNotSet, errc::kMemberNotFound};

void checkParseNumber(const Text& text) {
  double d = 0;
  if (!attempt([&] { return platform::parseNumber(text); }, d,
               {errc::kTypeMismatch, errc::kOverflow})) {
    return;
  }
  if (!std::isfinite(d)) std::abort();
}

}  // namespace

namespace {

int oneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  const Variant v = valueFrom(in, 0);
  if (v.isText()) checkParseNumber(v.textValue());

  bool b = false;
  int16_t i = 0;
  int32_t l = 0;
  double d = 0;
  Text t;
  platform::ObjectRef o;
  const bool hasBoolean = attempt([&] { return v.toBoolean(); }, b, kConversionErrors);
  const bool hasInteger = attempt([&] { return v.toInteger(); }, i, kConversionErrors);
  const bool hasLong = attempt([&] { return v.toLong(); }, l, kConversionErrors);
  const bool hasDouble = attempt([&] { return v.toDouble(); }, d, kConversionErrors);
  const bool hasText = attempt([&] { return v.toText(); }, t, kConversionErrors);
  const bool hasObject = attempt([&] { return v.toObject(); }, o, {errc::kObjectRequired});
  (void)hasBoolean;

  if (hasObject != v.isObject()) std::abort();
  if (v.isText() && (!hasText || t != v.textValue())) std::abort();
  // A Long is the Double rounded half to even, whenever that fits.
  if (hasDouble && std::isfinite(d)) {
    const double r = platform::roundHalfEven(d);
    const bool fits = r >= INT32_MIN && r <= INT32_MAX;
    if (hasLong != fits) std::abort();
    if (hasLong && static_cast<double>(l) != r) std::abort();
  }
  if (hasLong && !hasDouble) std::abort();
  // An Integer is a Long that fits 16 bits.
  if (hasInteger != (hasLong && l >= INT16_MIN && l <= INT16_MAX)) std::abort();
  if (hasInteger && i != l) std::abort();
  // A whole number's text reads back as the number; a real's, to its 15 digits.
  if (hasText && (v.kind() == platform::VarKind::Long || v.kind() == platform::VarKind::Integer)) {
    if (Variant::text(t).toLong() != l) std::abort();
  }
  if (hasText && hasDouble && v.kind() == platform::VarKind::Double && std::isnormal(d)) {
    double back = 0;
    if (attempt([&] { return platform::parseNumber(t); }, back, {errc::kOverflow}) &&
        std::fabs(back - d) > 1e-14 * std::fabs(d)) {
      std::abort();
    }
  }
  if (v.kind() == platform::VarKind::Boolean && hasText && Variant::text(t).toBoolean() != b) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
