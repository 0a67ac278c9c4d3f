// The generic faces: IDispatch by name and by dispatch id over a core object's
// member table, shared by every face, and the late-bound face of every core object
// without a dual interface of its own. The dual interfaces of the component's
// classes are the component's (DualFace), which the served description names.
#include "platform/com/faces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/app_info.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/values.h"

namespace kp::platform::com {

const char kThisModule = 0;

void throwNoPlaceForResult() {
  throw Error(static_cast<int32_t>(E_POINTER), Text(kProjectName),
              u"A result was asked for without a place to put it");
}

namespace {

// The position of name among a member's parameters, letter case ignored.
std::optional<DISPID> parameterPosition(const Parameters& params, const OLECHAR* name) {
  if (name == nullptr) return std::nullopt;
  const TextView wanted(reinterpret_cast<const char16_t*>(name));
  for (std::size_t i = 0; i < params.names.size(); ++i) {
    if (equalsNoCase(params.names[i], wanted)) return static_cast<DISPID>(i);
  }
  return std::nullopt;
}

// The arguments of one call in the member's order. The few that a member takes
// are kept in place; only a call with more arguments than that reaches the heap.
class CallArguments {
 public:
  CallArguments() noexcept {}  // the slots are made as they are used
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  ~CallArguments() { std::destroy_n(slots_, size_); }

  // size arguments, each the missing-argument marker until it is set.
  void assign(std::size_t size) {
    if (size > kInPlace) {
      spilled_.assign(size, Variant::missing());
      data_ = spilled_.data();
      return;
    }
    data_ = slots_;
    for (; size_ < size; ++size_) std::construct_at(&slots_[size_], Variant::missing());
  }
  // size arguments, the i-th made in its place from make(i).
  template <class Make>
  void fill(std::size_t size, Make&& make) {
    if (size > kInPlace) {
      spilled_.reserve(size);
      for (std::size_t i = 0; i < size; ++i) spilled_.push_back(make(i));
      data_ = spilled_.data();
      return;
    }
    data_ = slots_;
    for (; size_ < size; ++size_) ::new (static_cast<void*>(&slots_[size_])) Variant(make(size_));
  }
  Variant& operator[](std::size_t i) noexcept { return data_[i]; }
  std::span<const Variant> view() const noexcept {
    return {data_, data_ == slots_ ? size_ : spilled_.size()};
  }

 private:
  // As many as any member of ours takes.
  static constexpr std::size_t kInPlace = 4;

  union {
    Variant slots_[kInPlace];
  };
  std::size_t size_ = 0;  // of slots_ made
  Variant* data_ = nullptr;
  std::vector<Variant> spilled_;
};

// The arguments of a call in the member's order: the positional ones (Invoke has
// the last first), then the named ones at their positions; a parameter that
// neither gives is omitted. Returns a failing HRESULT, with argErr set, for a
// named argument the member has no place for and for a required one left out.
HRESULT placeArguments(Object& core, DISPID id, CallKind kind, const DISPPARAMS& params,
                       CallArguments& args, UINT* argErr) {
  const UINT count = params.cArgs;
  const UINT named = kind == CallKind::PropertyPut ? 0 : params.cNamedArgs;
  const UINT positional = count - named;
  std::size_t size = positional;
  Parameters declared;
  if (named > 0) {
    declared = core.parameters(id, kind);
    for (UINT j = 0; j < named; ++j) {
      const DISPID at = params.rgdispidNamedArgs[j];
      bool taken = at < static_cast<DISPID>(positional);
      for (UINT k = 0; k < j && !taken; ++k) taken = params.rgdispidNamedArgs[k] == at;
      if (at < 0 || static_cast<std::size_t>(at) >= declared.names.size() || taken) {
        if (argErr != nullptr) *argErr = j;
        return DISP_E_PARAMNOTFOUND;
      }
      size = std::max(size, static_cast<std::size_t>(at) + 1);
    }
  }
  // Each argument converted, or ArgumentError naming the one in rgvarg that could
  // not be.
  const auto convert = [&](UINT from) {
    try {
      return fromVariant(params.rgvarg[from]);
    } catch (...) {
      if (argErr != nullptr) *argErr = from;
      throw ArgumentError(from, currentErrorInfo());
    }
  };
  if (named == 0) {
    args.fill(size, [&](std::size_t i) { return convert(count - 1 - static_cast<UINT>(i)); });
    return S_OK;
  }
  args.assign(size);
  for (UINT i = 0; i < positional; ++i) args[i] = convert(count - 1 - i);
  for (UINT j = 0; j < named; ++j) {
    args[static_cast<std::size_t>(params.rgdispidNamedArgs[j])] = convert(j);
  }
  // A required parameter is given when it is positional or named (named ones are
  // distinct and in range, checked above).
  for (std::size_t i = positional; i < std::min(declared.required, size); ++i) {
    bool given = false;
    for (UINT j = 0; j < named && !given; ++j) {
      given = static_cast<std::size_t>(params.rgdispidNamedArgs[j]) == i;
    }
    if (!given) return DISP_E_PARAMNOTOPTIONAL;
  }
  return S_OK;
}

// The code Invoke defines for an argument that does not convert, with the
// platform's number error: S_OK for an error it has no code for, which goes out
// as the exception it is.
HRESULT argumentFault(int32_t error) noexcept {
  switch (error) {
    case errc::kTypeMismatch:
      return DISP_E_TYPEMISMATCH;
    case errc::kOverflow:
      return DISP_E_OVERFLOW;
    case errc::kUnsupportedAutomationType:
      return DISP_E_BADVARTYPE;
    default:
      return S_OK;
  }
}

// The code Invoke defines for a call that did not fit its member, with argErr the
// failing argument's index in rgvarg (the last argument first, named ones at the
// front); S_OK for an error the member raised.
HRESULT callFault(const ErrorInfo& error, const DISPPARAMS* params, CallKind kind,
                  UINT* argErr) noexcept {
  switch (error.fault) {
    case CallFault::NoMember:
      return DISP_E_MEMBERNOTFOUND;
    case CallFault::ArgumentCount:
      return DISP_E_BADPARAMCOUNT;
    case CallFault::Argument: {
      const HRESULT hr = argumentFault(error.number);
      if (FAILED(hr) && argErr != nullptr && params != nullptr) {
        const UINT named = kind == CallKind::PropertyPut ? 0 : params->cNamedArgs;
        const UINT positional = params->cArgs - named;
        UINT at = 0;
        if (error.argument < positional) {
          at = params->cArgs - 1 - error.argument;
        } else {
          for (UINT j = 0; j < named; ++j) {
            if (static_cast<uint32_t>(params->rgdispidNamedArgs[j]) == error.argument) at = j;
          }
        }
        *argErr = at;
      }
      return hr;
    }
    case CallFault::None:
      break;
  }
  return S_OK;
}

// Any other core object: its public members by name and dispatch id, nothing more.
class DispatchFace final : public ComObject<DispatchFace, IDispatch, ICoreFace>, public ComFace {
 public:
  // Adds a reference to core and takes its face slot.
  explicit DispatchFace(CoreObject& core) noexcept : core_(&core) { core.setFace(this); }

  IDispatch* dispatch() noexcept override { return this; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = 0;  // in no type library
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) noexcept override {
    return idsOfNames(*core_, iid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) noexcept override {
    if (result != nullptr) VariantInit(result);
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return invokeOn(*core_, IID_IDispatch, id, flags, params, result, excepInfo, argErr);
  }

  const void* STDMETHODCALLTYPE Owner() noexcept override { return &kThisModule; }
  CoreObject* STDMETHODCALLTYPE CoreObjectOf() noexcept override { return core_.get(); }

 private:
  ~DispatchFace() override { core_->setFace(nullptr); }
  friend ComObject;

  const Ref<CoreObject> core_;
};

// A new face for core, whose slot is empty; the one reference is the caller's. The
// face of its class when the served description has one, else the one by name.
IDispatch* newFace(CoreObject& core) {
  if (const platform::ServerDescription* served = keptDescription()) {
    for (const platform::ServerInterface& i : served->interfaces) {
      if (i.face == nullptr) continue;
      if (Face* face = i.face(core)) return static_cast<ComFace*>(face)->dispatch();
    }
  }
  return (new DispatchFace(core))->dispatch();
}

}  // namespace

HRESULT idsOfNames(Object& core, REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count == 0) return iid == IID_NULL ? S_OK : DISP_E_UNKNOWNINTERFACE;
  // Most calls ask for one name: no library call to fill one id.
  ids[0] = DISPID_UNKNOWN;
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  const auto* name = reinterpret_cast<const char16_t*>(names[0]);
  DispId id = DISPID_UNKNOWN;
  if (!core.memberId(TextView(name), id)) return DISP_E_UNKNOWNNAME;
  ids[0] = id;
  if (count == 1) return S_OK;
  const Parameters params = core.parameters(id, CallKind::Method);
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    if (const std::optional<DISPID> at = parameterPosition(params, names[i])) {
      ids[i] = *at;
    } else {
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

HRESULT invokeOn(Object& core, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept {
  return comCall(ExcepInfoReporter{iid, excepInfo}, [&]() -> HRESULT {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (!put && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return E_INVALIDARG;
    const UINT count = params != nullptr ? params->cArgs : 0;
    const UINT named = params != nullptr ? params->cNamedArgs : 0;
    if (count > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    if (named > count || (named > 0 && params->rgdispidNamedArgs == nullptr)) return E_INVALIDARG;
    // A put names no argument but its value, which it may leave unnamed. As in
    // type-library dispatch, a member that cannot be written is not found, however
    // its arguments are given.
    if (put && named > 0 && (named != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
      return core.hasMember(id, CallKind::PropertyPut) ? DISP_E_NONAMEDARGS : DISP_E_MEMBERNOTFOUND;
    }
    const CallKind kind = put                              ? CallKind::PropertyPut
                          : (flags & DISPATCH_METHOD) != 0 ? CallKind::Method
                                                           : CallKind::PropertyGet;
    CallArguments args;
    if (count > 0) {
      try {
        if (const HRESULT hr = placeArguments(core, id, kind, *params, args, argErr); FAILED(hr)) {
          return hr;
        }
      } catch (const ArgumentError& e) {
        if (const HRESULT hr = argumentFault(e.number()); FAILED(hr)) return hr;
        throw;
      }
    }
    Variant out;
    ErrorInfo error;
    if (!core.invoke(id, kind, args.view(), out, error)) {
      if (const HRESULT hr = callFault(error, params, kind, argErr); FAILED(hr)) return hr;
      return reportInvokeError(error, excepInfo, iid);
    }
    if (result != nullptr) *result = variantOf(out);
    return S_OK;
  });
}

IDispatch* faceOf(Object& object) {
  CoreObject* core = object.core();
  if (core == nullptr) {
    // Neither the component's own object nor one that came in through COM.
    throw Error(static_cast<int32_t>(E_NOTIMPL), Text(kProjectName),
                u"This object cannot be passed outside the component");
  }
  if (Face* face = core->face()) {
    IDispatch* dispatch = static_cast<ComFace*>(face)->dispatch();
    dispatch->AddRef();
    return dispatch;
  }
  return newFace(*core);
}

CoreObject* coreBehind(IUnknown* unknown) noexcept {
  if (unknown == nullptr) return nullptr;
  ComPtr<ICoreFace> face;
  // A proxy from another apartment has no such interface: it stays foreign.
  if (FAILED(unknown->QueryInterface(__uuidof(ICoreFace), face.putVoid())) || !face) return nullptr;
  return face->Owner() == &kThisModule ? face->CoreObjectOf() : nullptr;
}

HRESULT typeInfoOf(REFGUID iid, ITypeInfo** out) noexcept {
  return comCall(iid, [&]() -> HRESULT {
    ComPtr<ITypeLib> library;
    const std::wstring path = modulePath();
    if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()); FAILED(hr)) {
      throw Error(static_cast<int32_t>(hr), Text(kProjectName),
                  u"The type library embedded in this module cannot be loaded");
    }
    return library->GetTypeInfoOfGuid(iid, out);
  });
}

}  // namespace kp::platform::com
