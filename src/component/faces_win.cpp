// The faces of the component's classes: the dual interfaces of Pool and
// PooledObject from the IDL, each vtable entry one call into the core through the
// boundary converter; IDispatch and the identity properties come from the
// binding's DualFace. Built on Windows only; the description in pool_faces.h names
// them.
#include "component/pool_faces.h"

#include <optional>
#include <span>

#include "component/pool_interfaces.h"
#include "platform/app_info.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/faces.h"
#include "platform/com/values.h"
#include "pool/pool.h"
#include "pool/pooled_object.h"

namespace kp::component {
namespace {

using platform::Error;
using platform::kProjectName;
using platform::ObjectRef;
using platform::Text;
using platform::com::comCall;
using platform::com::ComPtr;
using platform::com::direct;
using platform::com::DirectMember;
using platform::com::dispatchOf;
using platform::com::DualFace;
using platform::com::fromVariant;
using platform::com::setOut;
using platform::com::vbool;

// Callers get E_POINTER as a signed 32-bit error number, raised like the core's own errors, so a
// null key pointer leaves a slot by the same route as a failed core call.
[[noreturn]] void throwNoKey() {
  throw Error(static_cast<int32_t>(E_POINTER), Text(kProjectName), u"The key is missing");
}
// Inline in every slot: the raise is out of line.
inline int32_t keyOf(const LONG* lSequenceKey) {
  // The slots are noexcept, so keyOf must be called inside the lambda given to comCall; a throw
  // from anywhere else in a slot would end the process. The key is read once through a const
  // pointer and never written back.
  if (lSequenceKey == nullptr) throwNoKey();
  return *lSequenceKey;
}

// The slots share one shape: comCall wraps the whole body, setOut fills the out parameter, and the
// inner lambda reads the key, calls the core and converts the result. Keep new work inside those
// lambdas, because both the key check and the core can raise.
class PoolFace final : public DualFace<PoolFace, pool::Pool, _Pool, ::Pool> {
 public:
  using DualFace::DualFace;

  // The reference that dispatchOf returns passes to the caller through retval, so nothing here
  // releases it.
  HRESULT STDMETHODCALLTYPE Add(LONG* lSequenceKey, IDispatch** retval) noexcept override {
    return comCall(
        kIid, [&] { setOut(retval, [&] { return dispatchOf(core().add(keyOf(lSequenceKey))); }); });
  }
  HRESULT STDMETHODCALLTYPE Remove(LONG* lSequenceKey, VARIANT_BOOL* retval) noexcept override {
    return comCall(
        kIid, [&] { setOut(retval, [&] { return vbool(core().remove(keyOf(lSequenceKey))); }); });
  }
  // A missing bCheckOut is kept apart from False: null becomes nullopt, 0 becomes false, and any
  // other value, whether -1 (VARIANT_TRUE) or 1, becomes true. The core can thus tell an omitted
  // argument from an explicit one.
  HRESULT STDMETHODCALLTYPE get_Object(LONG* lSequenceKey, VARIANT_BOOL* bCheckOut,
                                       IDispatch** retval) noexcept override {
    return comCall(kIid, [&] {
      setOut(retval, [&] {
        return dispatchOf(core().object(
            keyOf(lSequenceKey),
            bCheckOut != nullptr ? std::optional<bool>(*bCheckOut != 0) : std::nullopt));
      });
    });
  }
  HRESULT STDMETHODCALLTYPE CheckIn(LONG* lSequenceKey) noexcept override {
    return comCall(kIid, [&] { core().checkIn(keyOf(lSequenceKey)); });
  }
  HRESULT STDMETHODCALLTYPE get_CheckOut(LONG* lSequenceKey, IDispatch** retval) noexcept override {
    return comCall(kIid, [&] {
      setOut(retval, [&] { return dispatchOf(core().checkOutBorrowed(keyOf(lSequenceKey))); });
    });
  }
  // This slot returns the typed _PooledObject pointer rather than IDispatch, so dispatchOf alone
  // is not enough and entryFace makes the extra step.
  HRESULT STDMETHODCALLTYPE get_PooledObject(LONG* lSequenceKey,
                                             _PooledObject** retval) noexcept override {
    return comCall(kIid, [&] {
      setOut(retval, [&] { return entryFace(core().pooledObject(keyOf(lSequenceKey))); });
    });
  }
  HRESULT STDMETHODCALLTYPE Clear() noexcept override {
    return comCall(kIid, [&] { core().clear(); });
  }
  // The VARIANT stays the caller's, as COM has it for arguments passed by value. It is converted
  // inside comCall, so a value that cannot be converted is reported in the same way as an error
  // from the core.
  HRESULT STDMETHODCALLTYPE BindInit(VARIANT v) noexcept override {
    return comCall(kIid, [&] { core().bindInit(fromVariant(v)); });
  }
  HRESULT STDMETHODCALLTYPE get_IsBound(VARIANT_BOOL* retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return vbool(core().isBound()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_IsSecure(VARIANT_BOOL* retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return vbool(core().isSecure()); }); });
  }

  // Only declared here, because the table it returns takes the addresses of this class's slots and
  // so follows the class.
  static std::span<const DirectMember<PoolFace>> directMembers() noexcept;

 private:
  // With a private destructor a face cannot be put on the stack or deleted by other code; the
  // befriended ComObject is what can end it.
  ~PoolFace() override = default;
  friend ComObject;

  // The entry's face as _PooledObject, with a reference for the caller.
  static _PooledObject* entryFace(const pool::EntryRef& entry) {
    // An empty entry gives a null interface pointer as the result, not an error.
    if (!entry) return nullptr;
    // The reference counts must balance: dispatchOf gives one, which adopt takes over without
    // adding another; as obtains a second for _PooledObject; detach hands that one to the caller,
    // and the first is released when face ends. Holding the first in a ComPtr also releases it if
    // as raises.
    const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(entry)));
    return face.as<_PooledObject>().detach();
  }
};

// Same slot shape as PoolFace, but no slot takes a key, so each getter only reads the one core
// object behind this face.
class PooledObjectFace final
    : public DualFace<PooledObjectFace, pool::PooledObject, _PooledObject, ::PooledObject> {
 public:
  using DualFace::DualFace;

  HRESULT STDMETHODCALLTYPE get_Available(VARIANT_BOOL* retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return vbool(core().available()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_IsInstantiated(VARIANT_BOOL* retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return vbool(core().isInstantiated()); }); });
  }
  HRESULT STDMETHODCALLTYPE get_SequenceKey(LONG* retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return core().sequenceKey(); }); });
  }
  HRESULT STDMETHODCALLTYPE get_Object(IDispatch** retval) noexcept override {
    return comCall(kIid, [&] { setOut(retval, [&] { return dispatchOf(core().object()); }); });
  }

  static std::span<const DirectMember<PooledObjectFace>> directMembers() noexcept;

 private:
  ~PooledObjectFace() override = default;
  friend ComObject;
};

// What Invoke calls through the slots: every member whose parameters are Longs and
// Booleans (BindInit takes any value, and goes through the member table), the
// ones callers use most first.
constexpr DirectMember<PoolFace> kPoolDirect[] = {
    direct<&PoolFace::get_CheckOut, idl::Pool::CheckOut, PoolFace>(),
    direct<&PoolFace::CheckIn, idl::Pool::CheckIn, PoolFace>(),
    direct<&PoolFace::get_Object, idl::Pool::Object, PoolFace>(),
    direct<&PoolFace::Add, idl::Pool::Add, PoolFace>(),
    direct<&PoolFace::Remove, idl::Pool::Remove, PoolFace>(),
    direct<&PoolFace::get_PooledObject, idl::Pool::PooledObject, PoolFace>(),
    direct<&PoolFace::get_IsBound, idl::Pool::IsBound, PoolFace>(),
    direct<&PoolFace::get_IsSecure, idl::Pool::IsSecure, PoolFace>(),
    direct<&PoolFace::Clear, idl::Pool::Clear, PoolFace>(),
    direct<&PoolFace::get_ClassName, idl::Pool::ClassName, PoolFace>(),
    direct<&PoolFace::get_ClassVersion, idl::Pool::ClassVersion, PoolFace>(),
    direct<&PoolFace::get_ClassDescription, idl::Pool::ClassDescription, PoolFace>(),
    direct<&PoolFace::get_ClassID, idl::Pool::ClassID, PoolFace>(),
};
// The span points at a constexpr array at namespace scope, so it stays valid for as long as the
// library is loaded.
std::span<const DirectMember<PoolFace>> PoolFace::directMembers() noexcept {
  return kPoolDirect;
}

// Each row ties a slot to its member number from the IDL. Available and IsInstantiated have the
// same signature, so swapping their numbers would still compile and Invoke would answer with the
// wrong property.
constexpr DirectMember<PooledObjectFace> kPooledObjectDirect[] = {
    direct<&PooledObjectFace::get_Object, idl::PooledObject::Object, PooledObjectFace>(),
    direct<&PooledObjectFace::get_Available, idl::PooledObject::Available, PooledObjectFace>(),
    direct<&PooledObjectFace::get_SequenceKey, idl::PooledObject::SequenceKey, PooledObjectFace>(),
    direct<&PooledObjectFace::get_IsInstantiated, idl::PooledObject::IsInstantiated,
           PooledObjectFace>(),
    direct<&PooledObjectFace::get_ClassName, idl::PooledObject::ClassName, PooledObjectFace>(),
    direct<&PooledObjectFace::get_ClassVersion, idl::PooledObject::ClassVersion,
           PooledObjectFace>(),
    direct<&PooledObjectFace::get_ClassDescription, idl::PooledObject::ClassDescription,
           PooledObjectFace>(),
    direct<&PooledObjectFace::get_ClassID, idl::PooledObject::ClassID, PooledObjectFace>(),
};
std::span<const DirectMember<PooledObjectFace>> PooledObjectFace::directMembers() noexcept {
  return kPooledObjectDirect;
}

// A new face of class F for core when core is an F's core object, with its one
// reference.
template <class F, class Core>
platform::Face* newFaceOf(platform::CoreObject& core) {
  // The pointer form of dynamic_cast yields null for another class instead of raising, and that
  // null is passed on as the answer that this face does not fit the object.
  auto* of = dynamic_cast<Core*>(&core);
  return of != nullptr ? new F(*of) : nullptr;
}

}  // namespace

// This stands outside the unnamed namespace because pool_faces.h passes its address as a template
// argument; its signature must stay that of platform::FaceFn.
platform::Face* newPoolFace(platform::CoreObject& core) {
  return newFaceOf<PoolFace, pool::Pool>(core);
}

// PooledObject has no factory, yet it needs a face, since get_PooledObject hands its objects to
// clients.
platform::Face* newPooledObjectFace(platform::CoreObject& core) {
  return newFaceOf<PooledObjectFace, pool::PooledObject>(core);
}

}  // namespace kp::component
