// The COM error boundary: core errors out as error info and HRESULTs, foreign
// failures in as core errors.
#include "platform/com/errors.h"

#include "platform/com/win_sdk.h"

#include <new>
#include <span>

#include "platform/app_info.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/handles.h"

namespace kp::platform::com {
namespace {

constexpr uint32_t kControlBase = 0x800A0000u;  // FACILITY_CONTROL, severity set

// Dispatch failures without exception information, as the automation run-time
// numbers them; each goes with the platform's own text of its number.
struct Mapped {
  HRESULT hr;
  int32_t number;
};
constexpr Mapped kMapped[] = {
    {DISP_E_UNKNOWNNAME, errc::kMemberNotFound},
    {DISP_E_MEMBERNOTFOUND, errc::kMemberNotFound},
    {DISP_E_BADPARAMCOUNT, errc::kWrongArgumentCount},
    {DISP_E_TYPEMISMATCH, errc::kTypeMismatch},
    {DISP_E_OVERFLOW, errc::kOverflow},
    {E_INVALIDARG, errc::kInvalidProcedureCall},
    {DISP_E_PARAMNOTOPTIONAL, errc::kArgumentNotOptional},
    {DISP_E_PARAMNOTFOUND, errc::kNamedArgumentNotFound},
    {DISP_E_NONAMEDARGS, errc::kNoNamedArguments},
    {DISP_E_BADVARTYPE, errc::kUnsupportedAutomationType},
    {DISP_E_DIVBYZERO, errc::kDivisionByZero},
    {E_NOTIMPL, errc::kActionNotSupported},
    {E_OUTOFMEMORY, errc::kOutOfMemory},
};

// The Win32 codes of the RPC run-time (RPC_S_*, RPC_X_*, EPT_S_*), as ranges.
struct CodeRange {
  uint32_t first;
  uint32_t last;
};
constexpr CodeRange kRpcRuntimeCodes[] = {
    {1700, 1730}, {1732, 1737}, {1739, 1775}, {1777, 1783}, {1791, 1791},
    {1806, 1806}, {1817, 1836}, {1898, 1900}, {1913, 1918}, {1922, 1929},
};
// The COM run-time's own failures (CO_E_*), as HRESULT ranges.
constexpr CodeRange kComRuntimeCodes[] = {
    {0x80004006u, 0x80004033u},  // CO_E_INIT_TLS ... : the run-time in this process
    {0x800401F0u, 0x800401FFu},  // CO_E_FIRST ... CO_E_LAST, CO_E_OBJNOTCONNECTED among them
    {0x80080001u, 0x80080006u},  // CO_E_CLASS_CREATE_FAILED ... : activation
    {0x80080008u, 0x80080008u},  // CO_E_SERVER_STOPPING
};

bool inRanges(uint32_t code, std::span<const CodeRange> ranges) noexcept {
  for (const CodeRange& r : ranges) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

// The system's text of an HRESULT, without the line end it carries.
Text systemMessage(HRESULT hr) {
  LocalPtr<wchar_t> buffer;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  Text text;
  if (n != 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer.get()), n);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
    text.pop_back();
  }
  return text.empty() ? Text(u"Automation error") : text;
}

// "Automation error", the failure's HRESULT and the system's text of it.
Text automationErrorText(HRESULT hr) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  Text text = platformErrorText(errc::kAutomationError);
  text += u" (0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += kHex[(static_cast<uint32_t>(hr) >> shift) & 0xFu];
  }
  text += u")";
  const Text system = systemMessage(hr);
  if (system != platformErrorText(errc::kAutomationError)) text += u": " + system;
  return text;
}

// Puts error in the caller's error object; a failure to do so leaves it clear.
void setErrorObject(const ErrorInfo& error, REFIID iid) noexcept {
  SetErrorInfo(0, nullptr);
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return;
  try {
    const Bstr source(error.source);
    const Bstr description(error.description);
    create->SetGUID(iid);
    create->SetSource(source.get());
    create->SetDescription(description.get());
    create->SetHelpFile(nullptr);
    create->SetHelpContext(0);
  } catch (const std::bad_alloc&) {
    return;
  }
  const ComPtr<IErrorInfo> info = create.as<IErrorInfo>();
  SetErrorInfo(0, info.get());
}

}  // namespace

HRESULT hresultOf(int32_t number) noexcept {
  if (number < 0) return static_cast<HRESULT>(number);
  // Zero is no error, and a number beyond 16 bits has no control code.
  if (number == 0 || number > 0xFFFF) return E_UNEXPECTED;
  return static_cast<HRESULT>(kControlBase + static_cast<uint32_t>(number));
}

int32_t errorNumberOf(HRESULT hr) noexcept {
  const auto code = static_cast<uint32_t>(hr);
  if ((code & 0xFFFF0000u) == kControlBase && (code & 0xFFFFu) != 0) {
    return static_cast<int32_t>(code & 0xFFFFu);
  }
  return static_cast<int32_t>(hr);
}

HRESULT reportError(const ErrorInfo& error, REFIID iid) noexcept {
  setErrorObject(error, iid);
  return hresultOf(error.number);
}

HRESULT reportInvokeError(const ErrorInfo& error, EXCEPINFO* excepInfo, REFIID iid) noexcept {
  const HRESULT hr = reportError(error, iid);
  if (excepInfo == nullptr) return hr;
  *excepInfo = EXCEPINFO{};
  excepInfo->scode = hr;
  try {
    Bstr source(error.source);
    Bstr description(error.description);
    excepInfo->bstrSource = source.detach();
    excepInfo->bstrDescription = description.detach();
  } catch (const std::bad_alloc&) {
    // The number still travels; the texts are lost.
  }
  return DISP_E_EXCEPTION;
}

HRESULT invokeErrorOfMethod(HRESULT hr, EXCEPINFO* excepInfo) noexcept {
  if (excepInfo == nullptr) return hr;
  *excepInfo = EXCEPINFO{};
  excepInfo->scode = hr;
  ComPtr<IErrorInfo> info;
  // Reading the error object takes it: it goes back for the caller.
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    info->GetSource(&excepInfo->bstrSource);
    info->GetDescription(&excepInfo->bstrDescription);
    SetErrorInfo(0, info.get());
  }
  return DISP_E_EXCEPTION;
}

bool isChannelFailure(HRESULT hr) noexcept {
  const auto code = static_cast<uint32_t>(hr);
  if (SUCCEEDED(hr)) return false;
  if (HRESULT_FACILITY(hr) == FACILITY_RPC) return true;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && inRanges(HRESULT_CODE(hr), kRpcRuntimeCodes)) {
    return true;
  }
  return inRanges(code, kComRuntimeCodes);
}

ErrorInfo errorFromHresult(HRESULT hr) {
  for (const Mapped& m : kMapped) {
    if (m.hr == hr) return ErrorInfo{m.number, Text(kProjectName), platformErrorText(m.number)};
  }
  const int32_t number = errorNumberOf(hr);
  if (number > 0) return ErrorInfo{number, Text(kProjectName), platformErrorText(number)};
  // A call the platform could not complete (the channel to the object failed, or
  // the dispatch machinery refused the call's form): callers tell the platform's
  // failures by a positive number, so it goes as the automation error, its text
  // saying which failure it was.
  if (isChannelFailure(hr) || HRESULT_FACILITY(hr) == FACILITY_DISPATCH) {
    return ErrorInfo{errc::kAutomationError, Text(kProjectName), automationErrorText(hr)};
  }
  // Any other failure is the callee's own (E_FAIL, E_ACCESSDENIED, an object's
  // 0x8004xxxx): it keeps its number, as a component's error does.
  return ErrorInfo{number, Text(kProjectName), systemMessage(hr)};
}

ErrorInfo errorFromCall(HRESULT hr, EXCEPINFO& excepInfo) {
  if (hr == DISP_E_EXCEPTION && excepInfo.pfnDeferredFillIn != nullptr) {
    excepInfo.pfnDeferredFillIn(&excepInfo);
    excepInfo.pfnDeferredFillIn = nullptr;
  }
  const Bstr source = Bstr::adopt(std::exchange(excepInfo.bstrSource, nullptr));
  const Bstr description = Bstr::adopt(std::exchange(excepInfo.bstrDescription, nullptr));
  const Bstr helpFile = Bstr::adopt(std::exchange(excepInfo.bstrHelpFile, nullptr));
  if (hr != DISP_E_EXCEPTION) return errorFromHresult(hr);

  // A number given as wCode stands by itself; scode travels as an HRESULT does.
  int32_t number = excepInfo.wCode != 0 ? excepInfo.wCode : errorNumberOf(excepInfo.scode);
  // An exception that carries no number at all is a failure without a name.
  if (number == 0) number = errc::kAutomationError;
  ErrorInfo error{number, source.toText(), description.toText()};
  if (error.description.empty())
    error.description = errorFromHresult(hresultOf(number)).description;
  return error;
}

}  // namespace kp::platform::com
