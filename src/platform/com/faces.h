// The COM faces of core objects: one COM object per core object, made when the
// core object first goes out and kept while a client holds it, so one core object
// always goes out as one interface pointer. A face holds a counted reference to
// its core object; the core keeps only the raw slot, which the face clears as it
// ends. The component's own classes get their dual interfaces from its IDL through
// DualFace, in the component, whose description names them (keepDescription);
// every other core object (ComponentSecurity, a peer's class) answers by name
// through IDispatch.
#pragma once

#include "platform/com/win_sdk.h"

#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/direct_invoke.h"
#include "platform/com/errors.h"
#include "platform/com/thread.h"
#include "platform/core_object.h"

namespace kp::platform::com {

// How a face that comes back in is known as one of this module's: another module
// linking this binding answers the same interface, but with another owner.
struct ICoreFace : public IUnknown {
  // A token of the module that made the face.
  virtual const void* STDMETHODCALLTYPE Owner() noexcept = 0;
  // The face's core object; no reference added.
  virtual CoreObject* STDMETHODCALLTYPE CoreObjectOf() noexcept = 0;
};

}  // namespace kp::platform::com

__CRT_UUID_DECL(kp::platform::com::ICoreFace, 0x6f1d7c5e, 0x2b8a, 0x4e3f, 0x9c, 0x41, 0x7a, 0x52,
                0xd0, 0x3e, 0x8b, 0x16)

namespace kp::platform::com {

// What the binding keeps in a core object's face slot.
class ComFace : public Face {
 public:
  // The face's outward interface, still owned by the face: no reference added.
  virtual IDispatch* dispatch() noexcept = 0;

 protected:
  ComFace() = default;
  ~ComFace() = default;
  ComFace(const ComFace&) = default;
  ComFace& operator=(const ComFace&) = default;
};

// The type information of one interface from the type library embedded in this
// module; a failing HRESULT, with error info, when the library cannot be read.
// *out receives a reference the caller releases.
HRESULT typeInfoOf(REFGUID iid, ITypeInfo** out) noexcept;

// The token of this module, distinct in every module that links the binding: the
// owner its faces answer with.
extern const char kThisModule;

// IDispatch::GetIDsOfNames over a core object's member table: the member's name
// first, then any of its parameters' names, each answered with its position. iid
// is the caller's, which must be IID_NULL.
HRESULT idsOfNames(Object& core, REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) noexcept;

// IDispatch::Invoke by dispatch id over a core object's member table, a failure
// naming iid. Arguments passed by reference are read through; a method and a
// property read are one. A call that does not fit its member answers the code
// Invoke defines for it (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT,
// DISP_E_TYPEMISMATCH with argErr, ...); an error the member raises goes out as
// DISP_E_EXCEPTION.
HRESULT invokeOn(Object& core, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;

// Raises the error of an [out] parameter given as null.
[[noreturn]] void throwNoPlaceForResult();

// A method's [out] parameter p, given the value make() answers. p is checked and
// cleared before make runs, so a call given no place for its result does no work
// and takes no reference, and a call that fails leaves *p empty. Small, so that
// every vtable call inlines it.
template <class T, class Make>
void setOut(T* p, Make&& make) {
  if (p == nullptr) throwNoPlaceForResult();
  *p = T{};
  *p = make();
}

// The caller frees the string.
inline BSTR bstrOf(TextView text) {
  return Bstr(text).detach();
}
inline VARIANT_BOOL vbool(bool b) noexcept {
  return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// The face of a core object of class Core with the dual interface Interface, the
// default interface of the type library's class Coclass: the type information,
// IDispatch over the core's member table, the identity properties (the first four
// slots of every dual interface of the component), ISupportErrorInfo and
// IProvideClassInfo. Derived adds the interface's own members, and lists those
// that Invoke may call through their slots:
//   static std::span<const DirectMember<Derived>> directMembers();
template <class Derived, class Core, class Interface, class Coclass>
class DualFace
    : public ComObject<Derived, Interface, ISupportErrorInfo, IProvideClassInfo, ICoreFace>,
      public ComFace {
 public:
  // Adds a reference to core and takes its face slot.
  explicit DualFace(Core& core) noexcept : core_(&core) { core.setFace(this); }

  IDispatch* dispatch() noexcept final { return static_cast<Interface*>(this); }

  // The interface a failed call names in the caller's error object.
  static constexpr const IID& kIid = __uuidof(Interface);

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept final {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) noexcept final {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return typeInfoOf(__uuidof(Interface), out);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) noexcept final {
    return idsOfNames(*core_, iid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) noexcept final {
    // A failing call leaves no value behind in the caller's result. Set here, as
    // VariantInit sets it, without a call into the library on every Invoke.
    if (result != nullptr) *result = VARIANT{};
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (HRESULT hr = S_OK; invokeDirect(Derived::directMembers(), static_cast<Derived&>(*this), id,
                                        flags, params, result, excepInfo, hr)) {
      return hr;
    }
    return invokeOn(*core_, __uuidof(Interface), id, flags, params, result, excepInfo, argErr);
  }

  // The identity properties, the first four slots of both dual interfaces.
  HRESULT STDMETHODCALLTYPE get_ClassName(BSTR* retval) noexcept final {
    return comCall(kIid, [&] { setOut(retval, [&] { return bstrOf(core().className()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_ClassVersion(BSTR* retval) noexcept final {
    return comCall(kIid, [&] { setOut(retval, [&] { return bstrOf(core().classVersion()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_ClassDescription(BSTR* retval) noexcept final {
    return comCall(kIid,
                   [&] { setOut(retval, [&] { return bstrOf(core().classDescription()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_ClassID(LONG* retval) noexcept final {
    return comCall(kIid, [&] { setOut(retval, [&] { return core().classId(); }); });
  }

  // ISupportErrorInfo. IDispatch is the dual interface itself: a caller that used
  // Invoke asks for it, and Invoke leaves its error object as every slot does.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept final {
    return iid == __uuidof(Interface) || iid == IID_IDispatch ? S_OK : S_FALSE;
  }

  // IProvideClassInfo: the class in the type library, by whose name callers (a
  // script's TypeName) know the object, rather than by its interface's.
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) noexcept final {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return typeInfoOf(__uuidof(Coclass), out);
  }

  // ICoreFace
  const void* STDMETHODCALLTYPE Owner() noexcept final { return &kThisModule; }
  CoreObject* STDMETHODCALLTYPE CoreObjectOf() noexcept final { return core_.get(); }

 protected:
  ~DualFace() override { core_->setFace(nullptr); }

  // The core object, for a vtable call on its own thread only.
  Core& core() const {
    core_->checkThread(thisThread());
    return *core_;
  }

 private:
  const Ref<Core> core_;
};

}  // namespace kp::platform::com
