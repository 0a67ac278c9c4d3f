// Arguments of a late-bound call as a caller builds them: VARIANTs that own nothing.
#pragma once

#include "platform/com/win_sdk.h"

namespace kp::test {

inline VARIANT longArg(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
inline VARIANT boolArg(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// Not owned: the caller keeps object alive for the call.
inline VARIANT objectArg(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

}  // namespace kp::test
