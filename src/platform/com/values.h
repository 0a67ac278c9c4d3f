// VARIANT to the core's Variant and back. Whatever a script client passes by
// reference is read through (one level, as automation allows), the missing-argument
// marker is recognised, and other numeric kinds are coerced to the nearest core
// kind by the platform's own rules.
#pragma once

#include "platform/com/win_sdk.h"

#include "platform/com/foreign_object.h"
#include "platform/com/unique_variant.h"
#include "platform/variant.h"

namespace kp::platform::com {

// The core value of v, which the caller keeps. Anything the core cannot hold (an
// array, a record, an object without IDispatch, a null reference, a reference to a
// reference of a variant) arrives as an error value: not an object, and a type
// mismatch (13) for a parameter declared with a type. Raises only when memory
// runs out.
Variant fromVariant(const VARIANT& v);
// As fromVariant, for the result of a call out, which has no declared type: a
// value the core cannot hold raises the type-mismatch error (13).
Variant resultFromVariant(const VARIANT& v);

// A new VARIANT holding value (the caller owns the result). An object goes out as
// its IDispatch: a foreign object as the very pointer that came in.
UniqueVariant toVariant(const Variant& value);
// As toVariant, the VARIANT itself, which the caller clears; raises before it
// holds anything.
VARIANT variantOf(const Variant& value);

// The outside face of a core object (faces.cpp), with a reference for the caller:
// made when the object first goes out, the same pointer while it lives. Raises for
// an object that is neither a core object nor one that came in through COM.
IDispatch* faceOf(Object& core);

// The IDispatch an object goes out as, with a reference for the caller (null for
// Nothing). Inline: every object a vtable slot hands out passes here.
inline IDispatch* dispatchOf(Object* object) {
  if (object == nullptr) return nullptr;
  if (IDispatch* foreign = ForeignObject::dispatchOf(*object)) {
    foreign->AddRef();
    return foreign;
  }
  return faceOf(*object);
}
inline IDispatch* dispatchOf(const ObjectRef& object) {
  return dispatchOf(object.get());
}

// The core object behind one of this module's own faces (no reference added), or
// null for anything else, a proxy of a face in another apartment included.
CoreObject* coreBehind(IUnknown* unknown) noexcept;

}  // namespace kp::platform::com
