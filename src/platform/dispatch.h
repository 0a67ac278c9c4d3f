// Late-bound dispatch through a static member table (name, dispatch id, kind,
// hidden, argument bounds, parameter names), shared by both bindings: the host
// calls it as the object's own Object interface, the COM face from
// IDispatch::Invoke. Rows are built from typed member functions and the members'
// descriptors, so a row converts its arguments and result in one place. A call
// that raises answers the ErrorInfo of currentErrorInfo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core_object.h"
#include "platform/error.h"
#include "platform/variant.h"

namespace kp::platform {

// A row takes any number of arguments when its own code checks them.
inline constexpr uint8_t kAnyArgs = 0xFF;
// The most parameters a row names.
inline constexpr std::size_t kMaxNamedParams = 4;

// One published member as its type library source declares it. The generator
// (cmake/idl_ids.cmake) writes one for each member of each interface, by member
// name (kp::idl::Pool::Add); a row that stays written by hand names its fields.
struct MemberInfo {
  TextView name;
  DispId id = 0;
  CallKind kind = CallKind::Method;
  bool hidden = false;
  // The parameters' names in order, as the type library publishes them; none when
  // the source leaves them unnamed.
  std::array<TextView, kMaxNamedParams> params{};
  // The parameters a caller passes (the result excluded); -1 in a hand-written row:
  // as many as its member function declares.
  int paramCount = -1;
  // How many of them, at the end, a caller may leave out.
  int optionalCount = 0;
};

template <class T>
struct Member {
  TextView name;
  DispId id;
  CallKind kind;  // PropertyGet or Method; the two are interchangeable for callers
  bool hidden;
  Variant (*call)(T& self, std::span<const Variant> args);
  uint8_t minArgs = 0;
  uint8_t maxArgs = kAnyArgs;
  // The parameters' names in order, as the type library publishes them: a caller
  // may give arguments by these names. None for a row that does not name them.
  std::array<TextView, kMaxNamedParams> paramNames{};
  uint8_t paramCount = 0;
};

// An argument that does not convert to its parameter's type: a fault of the call,
// which callMember tells from an error the member raises. position is where the
// argument stands in the call its thrower reads.
class ArgumentError : public Error {
 public:
  ArgumentError(std::size_t position, ErrorInfo info)
      : Error(std::move(info)), position_(position) {}
  std::size_t position() const noexcept { return position_; }

 private:
  std::size_t position_;
};

namespace detail {
// What an omitted argument reads as; made once, before any call.
inline const Variant kMissingArgument = Variant::missing();

// How a declared parameter type is read from the Variant a caller passed; an
// omitted optional argument arrives as the missing-argument marker.
template <class A>
struct Arg;
template <>
struct Arg<int32_t> {
  using Stored = int32_t;
  static int32_t from(const Variant& v) { return v.toLong(); }
};
template <>
struct Arg<bool> {
  using Stored = bool;
  static bool from(const Variant& v) { return v.toBoolean(); }
};
template <>
struct Arg<const Text&> {
  using Stored = Text;
  static Text from(const Variant& v) { return v.toText(); }
};
template <>
struct Arg<const Variant&> {
  using Stored = const Variant&;
  static const Variant& from(const Variant& v) noexcept { return v; }
};
// An optional parameter of a declared type: converted when given, as the type
// says, and empty when omitted.
template <class U>
struct Arg<std::optional<U>> {
  using Stored = std::optional<U>;
  static std::optional<U> from(const Variant& v) {
    if (v.isMissing()) return std::nullopt;
    return Arg<U>::from(v);
  }
};

template <class R>
Variant toVariant(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Variant>) {
    return std::forward<R>(r);
  } else if constexpr (std::is_same_v<D, bool>) {
    return Variant::boolean(r);
  } else if constexpr (std::is_same_v<D, int32_t>) {
    return Variant::fromLong(r);
  } else if constexpr (std::is_same_v<D, Text>) {
    return Variant::text(std::forward<R>(r));
  } else {
    return Variant::object(ObjectRef(std::forward<R>(r)));  // any counted reference
  }
}

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) noexcept> : MemberFn<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) const noexcept> : MemberFn<R (C::*)(A...)> {};

// The argument at position i converted to A, or ArgumentError naming it.
template <class A>
typename Arg<A>::Stored argumentAt(std::span<const Variant> args, std::size_t i) {
  const Variant& given = i < args.size() ? args[i] : kMissingArgument;
  if constexpr (std::is_same_v<A, const Variant&>) {
    return given;  // taken as it is: nothing to fail
  } else {
    try {
      return Arg<A>::from(given);
    } catch (...) {
      throw ArgumentError(i, currentErrorInfo());
    }
  }
}

template <class T, auto Fn, std::size_t... I>
Variant callRow(T& self, [[maybe_unused]] std::span<const Variant> args,
                std::index_sequence<I...>) {
  using Params = typename MemberFn<decltype(Fn)>::Params;
  // Braces convert the arguments left to right, so the first bad one is the one
  // reported.
  std::tuple<typename Arg<std::tuple_element_t<I, Params>>::Stored...> converted{
      argumentAt<std::tuple_element_t<I, Params>>(args, I)...};
  if constexpr (std::is_void_v<typename MemberFn<decltype(Fn)>::Result>) {
    (self.*Fn)(std::get<I>(converted)...);
    return Variant();
  } else {
    return toVariant((self.*Fn)(std::get<I>(converted)...));
  }
}

template <class T, auto Fn>
Variant rowCall(T& self, std::span<const Variant> args) {
  using Params = typename MemberFn<decltype(Fn)>::Params;
  return callRow<T, Fn>(self, args, std::make_index_sequence<std::tuple_size_v<Params>>{});
}
}  // namespace detail

// A row calling the member function Fn as `info` publishes it: each argument is
// converted to its declared type, the result to a Variant. T is the class whose
// table holds the row (Fn may belong to a base of it). An info that counts other
// parameters than Fn declares, or names some of them only, is a build error in a
// constant table.
template <auto Fn, class T = typename detail::MemberFn<decltype(Fn)>::Class>
constexpr Member<T> row(const MemberInfo& info) {
  constexpr auto arity = std::tuple_size_v<typename detail::MemberFn<decltype(Fn)>::Params>;
  const std::size_t count = info.paramCount < 0 ? arity : static_cast<std::size_t>(info.paramCount);
  std::size_t named = 0;
  while (named < kMaxNamedParams && !info.params[named].empty()) ++named;
  if (count != arity || (named != 0 && named != count) || info.optionalCount < 0 ||
      static_cast<std::size_t>(info.optionalCount) > count) {
    throw "the published parameters are not the member function's";  // a build error
  }
  return Member<T>{info.name,
                   info.id,
                   info.kind,
                   info.hidden,
                   &detail::rowCall<T, Fn>,
                   static_cast<uint8_t>(count - static_cast<std::size_t>(info.optionalCount)),
                   static_cast<uint8_t>(arity),
                   info.params,
                   static_cast<uint8_t>(named)};
}

// A row whose own code reads the arguments (any number of them): `call` checks
// what it takes.
template <class T>
constexpr Member<T> row(const MemberInfo& info,
                        Variant (*call)(T& self, std::span<const Variant>)) {
  return Member<T>{info.name, info.id, info.kind, info.hidden, call};
}

// The row of a dispatch id by a scan of the table; the index below does the same
// in one probe.
template <class T>
const Member<T>* findMember(std::span<const Member<T>> members, DispId id, CallKind kind) noexcept {
  const bool put = kind == CallKind::PropertyPut;
  for (const auto& m : members) {
    if (m.id == id && (m.kind == CallKind::PropertyPut) == put) return &m;
  }
  return nullptr;
}

// A member table's rows found by name (letter case ignored) and by dispatch id
// in one probe each, instead of a scan of case-folded compares: an open-addressed
// table of row numbers, made once per class.
template <class T>
class MemberIndex {
 public:
  explicit MemberIndex(std::span<const Member<T>> members) : members_(members) {
    std::size_t slots = 8;
    while (slots < 4 * members.size()) slots *= 2;
    mask_ = slots - 1;
    byName_.assign(slots, kEmpty);
    byId_.assign(slots, kEmpty);
    for (std::size_t row = 0; row < members.size(); ++row) {
      insert(byName_, nameHash(members[row].name), row);
      insert(byId_, idHash(members[row].id, members[row].kind == CallKind::PropertyPut), row);
    }
  }

  const Member<T>* byName(TextView name) const noexcept {
    for (std::size_t i = nameHash(name) & mask_;; i = (i + 1) & mask_) {
      const uint16_t row = byName_[i];
      if (row == kEmpty) return nullptr;
      const TextView published = members_[row].name;
      // Callers mostly spell a name as it is published; fold only when they do not.
      if (published.size() == name.size() &&
          (sameUnits(published, name) || equalsNoCase(published, name)))
        return &members_[row];
    }
  }

  const Member<T>* byId(DispId id, CallKind kind) const noexcept {
    const bool put = kind == CallKind::PropertyPut;
    for (std::size_t i = idHash(id, put) & mask_;; i = (i + 1) & mask_) {
      const uint16_t row = byId_[i];
      if (row == kEmpty) return nullptr;
      const Member<T>& m = members_[row];
      if (m.id == id && (m.kind == CallKind::PropertyPut) == put) return &m;
    }
  }

 private:
  static constexpr uint16_t kEmpty = 0xFFFF;

  // The length and the first, middle and last characters, each with the bit that
  // tells an ASCII letter's case set: names equal but for case hash alike, in a few
  // steps whatever their length. Other names sharing these only share a probe.
  // 32-bit arithmetic, which a 32-bit build does in one multiply.
  static std::size_t nameHash(TextView name) noexcept {
    const std::size_t n = name.size();
    if (n == 0) return 0;
    const auto fold = [](char16_t c) { return static_cast<uint32_t>(c | 0x20u); };
    const uint32_t key = fold(name[0]) ^ fold(name[n / 2]) << 7 ^ fold(name[n - 1]) << 14 ^
                         static_cast<uint32_t>(n) << 21;
    return (key * 2654435761u) >> 16;
  }
  // Equal code units, sizes known equal: a short loop that needs no library call.
  static bool sameUnits(TextView a, TextView b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  static std::size_t idHash(DispId id, bool put) noexcept {
    const uint32_t h = (static_cast<uint32_t>(id) ^ (put ? 0x5bd1e995u : 0u)) * 2654435761u;
    return h ^ (h >> 16);
  }

  void insert(std::vector<uint16_t>& table, std::size_t hash, std::size_t row) {
    std::size_t i = hash & mask_;
    while (table[i] != kEmpty) i = (i + 1) & mask_;
    table[i] = static_cast<uint16_t>(row);
  }

  std::span<const Member<T>> members_;
  std::size_t mask_ = 0;
  std::vector<uint16_t> byName_;
  std::vector<uint16_t> byId_;
};

// Calls a member of a core object (null: there is none), on the object's own
// thread only. Raises nothing: a failure comes back in error. Whoever calls out
// keeps the object alive while it does, since the code called may let go of every
// other reference: each member that calls out holds one of its own, and an object
// argument, whose conversion may read its default member, gets one here. Calls
// that cannot call out take none, so the common call costs no reference.
template <class T>
bool callMember(const Member<T>* member, T& object, std::span<const Variant> args, Variant& result,
                ErrorInfo& error) noexcept {
  Ref<T> keep;
  for (const Variant& a : args) {
    if (a.isObject()) {
      keep = Ref<T>(&object);
      break;
    }
  }
  if (!object.onOwnThread()) {
    error = platformError(errc::kWrongThread).info();
    return false;
  }
  if (member == nullptr) {
    error = platformError(errc::kMemberNotFound).info();
    error.fault = CallFault::NoMember;
    return false;
  }
  if (member->maxArgs != kAnyArgs &&
      (args.size() < member->minArgs || args.size() > member->maxArgs)) {
    error = platformError(errc::kWrongArgumentCount).info();
    error.fault = CallFault::ArgumentCount;
    return false;
  }
  try {
    result = member->call(object, args);
    return true;
  } catch (const ArgumentError& e) {
    error = e.info();
    error.fault = CallFault::Argument;
    error.argument = static_cast<uint32_t>(e.position());
    return false;
  } catch (...) {
    error = currentErrorInfo();
    error.fault = CallFault::None;  // the member's own, whatever it was handed
    return false;
  }
}

// A core object reached late bound through its static member table.
// Derived provides: static std::span<const Member<Derived>> members();
template <class Derived>
class Dispatchable : public CoreObject {
 public:
  bool memberId(TextView name, DispId& id) noexcept final {
    const Member<Derived>* m = index().byName(name);
    if (m != nullptr) id = m->id;
    return m != nullptr;
  }

  bool invoke(DispId id, CallKind kind, std::span<const Variant> args, Variant& result,
              ErrorInfo& error) noexcept final {
    return callMember(index().byId(id, kind), static_cast<Derived&>(*this), args, result, error);
  }

  bool hasMember(DispId id, CallKind kind) noexcept final {
    return index().byId(id, kind) != nullptr;
  }

  Parameters parameters(DispId id, CallKind kind) noexcept final {
    const Member<Derived>* m = index().byId(id, kind);
    if (m == nullptr) return {};
    return {std::span<const TextView>(m->paramNames.data(), m->paramCount), m->minArgs};
  }

 protected:
  Dispatchable() noexcept = default;
  ~Dispatchable() override = default;

 private:
  static const MemberIndex<Derived>& index() noexcept {
    static const MemberIndex<Derived> kIndex(Derived::members());
    return kIndex;
  }
};

// The platform's creation of the component's own classes: a new object and the
// one reference to it, which the caller owns.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Argument helpers for hand-written member rows.
// The i-th argument, or the missing-argument marker when it was not given.
const Variant& argOrMissing(std::span<const Variant> args, std::size_t i) noexcept;
// Raises the wrong-argument-count error unless min <= args.size() <= max.
void expectArgs(std::span<const Variant> args, std::size_t min, std::size_t max);

}  // namespace kp::platform
