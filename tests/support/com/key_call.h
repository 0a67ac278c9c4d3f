// One call by dispatch id as a late-bound caller makes it, with a pool key as its
// one argument: for the allocation test and the COM benchmark, which time and
// count the same call.
#pragma once

#include "platform/com/win_sdk.h"

#include <initializer_list>

namespace kp::test {

// The key travels as keyType: VT_I4 (the vtable slot's own type), VT_R8 (as a
// script's arithmetic makes it, which the slot takes too) or VT_R4 (which goes
// through the member table). When wantsResult, the result must be an
// object, which the call then clears: E_UNEXPECTED when it is not.
inline HRESULT invokeWithKey(IDispatch* target, DISPID id, WORD flags, VARTYPE keyType, LONG key,
                             bool wantsResult) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = keyType;
  if (keyType == VT_R8) {
    arg.dblVal = key;
  } else if (keyType == VT_R4) {
    arg.fltVal = static_cast<float>(key);
  } else {
    arg.lVal = key;
  }
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argError = 0;
  HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              wantsResult ? &result : nullptr, &info, &argError);
  if (hr == S_OK && wantsResult && (result.vt != VT_DISPATCH || result.pdispVal == nullptr)) {
    hr = E_UNEXPECTED;
  }
  VariantClear(&result);
  // A failed call's texts; a call that succeeds leaves none, and costs no frees.
  for (BSTR text : {info.bstrSource, info.bstrDescription, info.bstrHelpFile}) {
    if (text != nullptr) SysFreeString(text);
  }
  return hr;
}

}  // namespace kp::test
