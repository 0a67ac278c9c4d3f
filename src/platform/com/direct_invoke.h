// Invoke straight into a dual interface's own vtable slot: a late-bound call
// whose arguments all arrive in the types the slot declares (a Long as VT_I4 or
// VT_I2, a Boolean as VT_BOOL, either by value or by reference), or a Long as the
// Double that a script's arithmetic makes, skips the member table's Variants and
// their conversions, and costs about what the early-bound call costs. Any other
// call goes the general way, through the member table, with the same outcome; the
// slot's failure is handed on as that way hands it on.
#pragma once

#include "platform/com/win_sdk.h"

#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/errors.h"
#include "platform/dispatch.h"

namespace kp::platform::com {

// A member of Face that Invoke calls through its vtable slot when it can. call
// answers false, having done nothing, for arguments that do not fit the slot.
template <class Face>
struct DirectMember {
  DispId id;
  bool (*call)(Face& face, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
               HRESULT& hr);
};

namespace detail {

// A VARIANT's value when it holds vt, by value, by reference, or as a Variant
// passed by reference that holds it (as scripts pass their variables).
inline const VARIANT* unwrapped(const VARIANT& v) noexcept {
  if (v.vt == (VT_VARIANT | VT_BYREF)) return v.pvarVal;
  return &v;
}

// How a slot's [in] parameter is read from an argument: true when the argument's
// type is the parameter's own, or one that widens to it without a conversion.
template <class P>
struct SlotArg;
template <>
struct SlotArg<LONG*> {
  using Local = LONG;
  static bool read(const VARIANT& arg, LONG& out) noexcept {
    const VARIANT* v = unwrapped(arg);
    if (v == nullptr) return false;
    switch (v->vt) {
      case VT_I4:
        out = v->lVal;
        return true;
      case VT_I4 | VT_BYREF:
        if (v->plVal == nullptr) return false;
        out = *v->plVal;
        return true;
      case VT_I2:
        out = v->iVal;
        return true;
      case VT_I2 | VT_BYREF:
        if (v->piVal == nullptr) return false;
        out = *v->piVal;
        return true;
      case VT_R8:
        return fromReal(v->dblVal, out);
      case VT_R8 | VT_BYREF:
        return v->pdblVal != nullptr && fromReal(*v->pdblVal, out);
      default:
        return false;
    }
  }

 private:
  // A script's key is a Double whenever arithmetic made it: converted by the
  // member table's own rule, so both ways read the same Long. One out of range is
  // left to the member table, which reports it.
  static bool fromReal(double d, LONG& out) noexcept {
    try {
      out = Variant::fromDouble(d).toLong();
      return true;
    } catch (...) {
      return false;
    }
  }
};
template <>
struct SlotArg<VARIANT_BOOL*> {
  using Local = VARIANT_BOOL;
  static bool read(const VARIANT& arg, VARIANT_BOOL& out) noexcept {
    const VARIANT* v = unwrapped(arg);
    if (v == nullptr) return false;
    if (v->vt == VT_BOOL) {
      out = v->boolVal;
      return true;
    }
    if (v->vt == (VT_BOOL | VT_BYREF) && v->pboolVal != nullptr) {
      out = *v->pboolVal;
      return true;
    }
    return false;
  }
};

// A slot's [out, retval] value as Invoke's result, which then owns what it holds.
inline void putResult(VARIANT& result, IDispatch* value) noexcept {
  result.vt = VT_DISPATCH;
  result.pdispVal = value;
}
inline void putResult(VARIANT& result, VARIANT_BOOL value) noexcept {
  result.vt = VT_BOOL;
  result.boolVal = value;
}
inline void putResult(VARIANT& result, LONG value) noexcept {
  result.vt = VT_I4;
  result.lVal = value;
}
inline void putResult(VARIANT& result, BSTR value) noexcept {
  result.vt = VT_BSTR;
  result.bstrVal = value;
}

template <class F>
struct Slot;
template <class C, class... A>
struct Slot<HRESULT (STDMETHODCALLTYPE C::*)(A...) noexcept> {
  using Class = C;
  using Params = std::tuple<A...>;
};

// Calls the slot Fn with the caller's first `given` arguments (the rest, optional,
// passed as null), the result put in result or let go of.
template <auto Fn, std::size_t In, bool HasResult, class Face, std::size_t... I>
bool callSlot(Face& face, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
              HRESULT& hr, std::index_sequence<I...>) {
  using Params = typename Slot<decltype(Fn)>::Params;
  [[maybe_unused]] const UINT given = params != nullptr ? params->cArgs : 0;
  // Invoke has the last argument first.
  std::tuple<typename SlotArg<std::tuple_element_t<I, Params>>::Local...> args{};
  if (!(... && (I >= given || SlotArg<std::tuple_element_t<I, Params>>::read(
                                  params->rgvarg[given - 1 - I], std::get<I>(args))))) {
    return false;
  }
  auto& self = static_cast<typename Slot<decltype(Fn)>::Class&>(face);
  if constexpr (HasResult) {
    std::remove_pointer_t<std::tuple_element_t<In, Params>> out{};
    hr = (self.*Fn)((I < given ? &std::get<I>(args) : nullptr)..., &out);
    if (SUCCEEDED(hr)) {
      // A result the caller did not ask for is let go of as the VARIANT would be.
      VARIANT unwanted;
      putResult(result != nullptr ? *result : unwanted, out);
      if (result == nullptr) VariantClear(&unwanted);
    }
  } else {
    hr = (self.*Fn)((I < given ? &std::get<I>(args) : nullptr)...);
    if (SUCCEEDED(hr) && result != nullptr) *result = VARIANT{};  // as VariantInit leaves it
  }
  if (FAILED(hr)) hr = invokeErrorOfMethod(hr, excepInfo);
  return true;
}

template <auto Fn, const MemberInfo& Info, class Face>
bool callDirect(Face& face, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                HRESULT& hr) {
  constexpr auto in = static_cast<std::size_t>(Info.paramCount);
  constexpr auto required = in - static_cast<std::size_t>(Info.optionalCount);
  const UINT given = params != nullptr ? params->cArgs : 0;
  if ((params != nullptr && params->cNamedArgs != 0) || given < required || given > in) {
    return false;
  }
  constexpr bool hasResult = std::tuple_size_v<typename Slot<decltype(Fn)>::Params> == in + 1;
  return callSlot<Fn, in, hasResult>(face, params, result, excepInfo, hr,
                                     std::make_index_sequence<in>{});
}

}  // namespace detail

// The direct call of the slot Fn, which Info publishes: its [in] parameters, then
// at most its [out, retval]. A slot that takes other parameters than Info counts
// does not build.
template <auto Fn, const MemberInfo& Info, class Face>
constexpr DirectMember<Face> direct() {
  using Params = typename detail::Slot<decltype(Fn)>::Params;
  static_assert(Info.paramCount >= 0 && Info.kind != CallKind::PropertyPut);
  static_assert(std::tuple_size_v<Params> == static_cast<std::size_t>(Info.paramCount) ||
                    std::tuple_size_v<Params> == static_cast<std::size_t>(Info.paramCount) + 1,
                "the slot's parameters are not the published member's");
  return {Info.id, &detail::callDirect<Fn, Info, Face>};
}

// Invoke's direct call of the member id among members, when there is one and the
// call's arguments fit it: true, with hr the answer. flags are Invoke's.
template <class Face>
bool invokeDirect(std::span<const DirectMember<Face>> members, Face& face, DISPID id, WORD flags,
                  const DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, HRESULT& hr) {
  // A property put, or no kind of call at all, goes the general way.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 ||
      (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
    return false;
  }
  if (params != nullptr && params->cArgs > 0 && params->rgvarg == nullptr) return false;
  for (const DirectMember<Face>& m : members) {
    if (m.id == id) return m.call(face, params, result, excepInfo, hr);
  }
  return false;
}

}  // namespace kp::platform::com
