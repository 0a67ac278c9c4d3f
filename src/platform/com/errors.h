// Errors at the COM boundary, both ways, in one place. Outward: a raised core
// error becomes error info (source, description) and a failing HRESULT, or for
// Invoke DISP_E_EXCEPTION with a filled EXCEPINFO; no exception crosses. Inward:
// a failed call on a foreign object becomes the core's ErrorInfo.
#pragma once

#include "platform/com/win_sdk.h"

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
// For an Invoke that called a vtable method of ours which failed with hr: the
// error the method left in the caller's error object, kept there and filled into
// excepInfo (null allowed) as reportInvokeError fills it. Returns what Invoke
// answers: DISP_E_EXCEPTION when excepInfo is given, else hr.
HRESULT invokeErrorOfMethod(HRESULT hr, EXCEPINFO* excepInfo) noexcept;

// How a failed COM method hands its error on; each answers the method's HRESULT.
// Through the caller's error object, as reportError does.
struct ErrorObjectReporter {
  REFIID iid;
  HRESULT operator()(const ErrorInfo& error) const noexcept { return reportError(error, iid); }
};
// For Invoke: also in its EXCEPINFO, as reportInvokeError does.
struct ExcepInfoReporter {
  REFIID iid;
  EXCEPINFO* excepInfo;
  HRESULT operator()(const ErrorInfo& error) const noexcept {
    return reportInvokeError(error, excepInfo, iid);
  }
};

// A reporter: what makes a failed method's HRESULT of its error, never throwing.
template <class R>
concept ErrorReporter = std::is_nothrow_invocable_r_v<HRESULT, const R&, const ErrorInfo&>;

// Runs the body of a COM method: S_OK (or the HRESULT the body returns), or the
// error of an exception that escapes it (currentErrorInfo) as report delivers it.
// Never throws.
template <ErrorReporter Reporter, class Body>
HRESULT comCall(const Reporter& report, Body&& body) noexcept {
  return guarded(
      [&]() -> HRESULT {
        if constexpr (std::is_same_v<std::invoke_result_t<Body&>, HRESULT>) {
          return body();
        } else {
          body();
          return S_OK;
        }
      },
      report);
}
// comCall of a method of the interface iid, reporting through the error object.
template <class Body>
HRESULT comCall(REFIID iid, Body&& body) noexcept {
  return comCall(ErrorObjectReporter{iid}, std::forward<Body>(body));
}
// comCall for a method that no interface of the component's own declares.
template <class Body>
HRESULT comCall(Body&& body) noexcept {
  return comCall(ErrorObjectReporter{GUID_NULL}, std::forward<Body>(body));
}

// The core error for a failed call on a foreign object. For DISP_E_EXCEPTION the
// EXCEPINFO is read (its deferred fill-in run first) and its strings freed.
ErrorInfo errorFromCall(HRESULT hr, EXCEPINFO& excepInfo);
// Whether hr is a failure of the channel to an object rather than the object's
// own answer: the RPC and COM run-times' codes, which are every RPC_E_* code
// (FACILITY_RPC, RPC_E_DISCONNECTED among them), the RPC run-time's Win32 codes
// (RPC_S_*, RPC_X_*, EPT_S_*: 1700 to 1929) wrapped as HRESULTs, and the CO_E_*
// codes (CO_E_OBJNOTCONNECTED among them).
bool isChannelFailure(HRESULT hr) noexcept;

// The core error for a failing HRESULT without exception information: the
// platform's own number where it has one (DISP_E_MEMBERNOTFOUND is 438, E_NOTIMPL
// 445, ...); the automation error, 440, for a channel failure and any other
// dispatch failure (FACILITY_DISPATCH); and for every other code, the callee's own
// failure (E_FAIL, E_ACCESSDENIED, 0x8004xxxx), that code as its number.
ErrorInfo errorFromHresult(HRESULT hr);

}  // namespace kp::platform::com
