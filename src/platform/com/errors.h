// Errors at the COM boundary, both ways, in one place. Outward: a raised core
// error becomes error info (source, description) and a failing HRESULT, or for
// Invoke DISP_E_EXCEPTION with a filled EXCEPINFO; no exception crosses. Inward:
// a failed call on a foreign object becomes the core's ErrorInfo.
#pragma once

#include <windows.h>
// windows.h first: the automation header needs its types.
#include <oaidl.h>

#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace kp::platform::com {

// The HRESULT an error number travels as: a component error (negative) as itself,
// a platform error n as 0x800A0000 + n.
HRESULT hresultOf(int32_t number) noexcept;
// The error number an HRESULT stands for: the reverse of hresultOf.
int32_t errorNumberOf(HRESULT hr) noexcept;

// Hands error to the caller's error object (SetErrorInfo; no help file or context),
// which names iid, the interface whose call failed, and returns its failing HRESULT.
HRESULT reportError(const ErrorInfo& error, REFIID iid = GUID_NULL) noexcept;
// As reportError, and for Invoke also fills excepInfo (which the caller frees;
// null allowed): returns DISP_E_EXCEPTION when it is given.
HRESULT reportInvokeError(const ErrorInfo& error, EXCEPINFO* excepInfo,
                          REFIID iid = GUID_NULL) noexcept;

// The error the exception now being handled stands for: a core error as itself,
// anything else as E_UNEXPECTED (E_OUTOFMEMORY for std::bad_alloc). Only inside
// a catch block.
ErrorInfo currentError() noexcept;

// Runs the body of a COM method of the interface iid: S_OK (or the HRESULT the
// body returns), or the failure reported as reportError does. Never throws.
template <class Body>
HRESULT comCall(REFIID iid, Body&& body) noexcept {
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<Body&>, HRESULT>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (...) {
    return reportError(currentError(), iid);
  }
}
// comCall for a method that no interface of the component's own declares.
template <class Body>
HRESULT comCall(Body&& body) noexcept {
  return comCall(GUID_NULL, std::forward<Body>(body));
}

// comCall for the body of an Invoke, which reports through its EXCEPINFO.
template <class Body>
HRESULT invokeCall(REFIID iid, EXCEPINFO* excepInfo, Body&& body) noexcept {
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<Body&>, HRESULT>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (...) {
    return reportInvokeError(currentError(), excepInfo, iid);
  }
}

// The core error for a failed call on a foreign object. For DISP_E_EXCEPTION the
// EXCEPINFO is read (its deferred fill-in run first) and its strings freed.
ErrorInfo errorFromCall(HRESULT hr, EXCEPINFO& excepInfo);
// The core error for a failing HRESULT without exception information.
ErrorInfo errorFromHresult(HRESULT hr);

}  // namespace kp::platform::com
