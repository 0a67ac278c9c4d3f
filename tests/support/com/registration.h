// Registration as a user does it in the Windows tests: regsvr32 run on a DLL in
// the test prefix, and its exit code.
#pragma once

#include <windows.h>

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

}  // namespace kp::test
