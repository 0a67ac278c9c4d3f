// Registration as a user does it in the Windows tests: regsvr32 run on a DLL in
// the test prefix, and its exit code; and a loaded DLL's answer to whether the
// system may unload it.
#pragma once

#include "platform/com/win_sdk.h"

#include <string>

namespace kp::test {

// regsvr32's exit code for a DLL, with /u to unregister; a failure to start it
// comes back with the top bit set over the system's error code.
inline DWORD regsvr32(const wchar_t* dll, bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) command += L"/u ";
  command += L"\"" + std::wstring(dll) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return GetLastError() | 0x80000000u;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// The loaded DLL's own DllCanUnloadNow, as the system asks it: S_OK only while
// none of its objects is alive; E_UNEXPECTED when it is not loaded.
inline HRESULT dllCanUnloadNow(const wchar_t* dll) {
  HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) return E_UNEXPECTED;
  const auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return fn != nullptr ? fn() : E_UNEXPECTED;
}

}  // namespace kp::test
