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

// HOOK: the outside face of a core object, with a reference for the caller. The
// face layer supplies it; until then it is defined in face_pending.cpp and raises.
IDispatch* faceOf(Object& core);

}  // namespace kp::platform::com
