// VARIANT to the core's Variant and back. Whatever a script client passes by
// reference is read through, the missing-argument marker is recognised, and other
// numeric kinds are coerced to the nearest core kind by the platform's own rules.
#pragma once

#include <windows.h>
// windows.h first: the automation header needs its types.
#include <oaidl.h>

#include "platform/com/unique_variant.h"
#include "platform/variant.h"

namespace kp::platform::com {

// The core value of v, which the caller keeps. Raises the type-mismatch error (13)
// for arrays, records and kinds the core has no value for, and the platform's
// coercion errors (overflow 6) where a kind must be converted.
Variant fromVariant(const VARIANT& v);

// A new VARIANT holding value (the caller owns the result). An object goes out as
// its IDispatch: a foreign object as the very pointer that came in.
UniqueVariant toVariant(const Variant& value);

// The IDispatch an object goes out as, with a reference for the caller (null for
// Nothing).
IDispatch* dispatchOf(const ObjectRef& object);

// The outside face of a core object (faces.cpp), with a reference for the caller:
// made when the object first goes out, the same pointer while it lives. Raises for
// an object that is neither a core object nor one that came in through COM.
IDispatch* faceOf(Object& core);

// The core object behind one of this module's own faces (no reference added), or
// null for anything else, a proxy of a face in another apartment included.
CoreObject* coreBehind(IUnknown* unknown) noexcept;

}  // namespace kp::platform::com
