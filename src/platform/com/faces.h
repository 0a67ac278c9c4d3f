// The COM faces of core objects: one COM object per core object, made when the
// core object first goes out and kept while a client holds it, so one core object
// always goes out as one interface pointer. A face holds a counted reference to
// its core object; the core keeps only the raw slot, which the face clears as it
// ends. Pool and PooledObject get their dual interfaces from the IDL; every other
// core object (ComponentSecurity, a peer's class) answers by name through IDispatch.
#pragma once

#include "platform/com/win_sdk.h"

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

}  // namespace kp::platform::com

__CRT_UUID_DECL(kp::platform::com::ICoreFace, 0x6f1d7c5e, 0x2b8a, 0x4e3f, 0x9c, 0x41, 0x7a, 0x52,
                0xd0, 0x3e, 0x8b, 0x16)
