// kp_msi_actions.dll: the package's custom action KpKeygen, which the installer
// runs deferred, as its own account (LocalSystem on Windows). It makes
// kpsecurity.toml beside the DLLs with the installed kpsecurity.exe, never over a
// file that is there already, and hands every line the tool writes to the
// installer's log (msiexec /l*v), so that a refusal says why where the
// administrator reads; a refusal fails the install, which rolls back.
//
// CustomActionData: FOLDER|ACCOUNT|INSTALLER. FOLDER is the install folder, with
// its closing backslash; ACCOUNT is KPACCOUNT, possibly empty; INSTALLER is the
// SID of the user who started the install. The file is read by ACCOUNT, or, when
// none is named, by that user, so that the administrator who installed it can
// run the doctor and the application without a second step.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = {};
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// One line in the installer's log; kind INSTALLMESSAGE_ERROR also shows it to a
// user who watches the install.
void say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  // Field 1 through a template, so that brackets in the text stay as they are.
  MsiRecordSetStringW(record, 0, L"KpKeygen: [1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts(1);
  for (const wchar_t c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The account a SID names, as DOMAIN\name; empty when it names none.
std::wstring accountOf(const std::wstring& sidText) {
  PSID sid = nullptr;
  if (sidText.empty() || ConvertStringSidToSidW(sidText.c_str(), &sid) == 0) return {};
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  std::wstring account;
  // SYSTEM owns the file anyway.
  if (!IsWellKnownSid(sid, WinLocalSystemSid) &&
      LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) != 0) {
    account = domainSize != 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  }
  LocalFree(sid);
  return account;
}

// Runs the command with its standard output and error into one pipe; answers its
// exit code (or the failure to start it, with the top bit set) and its output.
DWORD run(std::wstring command, std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&readEnd, &writeEnd, &inherit, 0) == 0) return GetLastError() | 0x80000000u;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(writeEnd);
  if (started == 0) {
    CloseHandle(readEnd);
    return startError | 0x80000000u;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != 0 && got != 0) {
    output.append(buffer, got);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

std::wstring wide(const std::string& bytes) {
  if (bytes.empty()) return {};
  UINT codePage = CP_UTF8;
  int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                 static_cast<int>(bytes.size()), nullptr, 0);
  if (size == 0) {
    codePage = CP_ACP;
    size =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  }
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, bytes.data(),
                      static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall KpKeygen(MSIHANDLE install) {
  try {
    const std::vector<std::wstring> data = split(property(install, L"CustomActionData"), L'|');
    if (data.size() != 3 || data[0].empty()) {
      say(install, INSTALLMESSAGE_ERROR, L"the action's data is not FOLDER|ACCOUNT|INSTALLER");
      return ERROR_INSTALL_FAILURE;
    }
    const std::wstring settings = data[0] + L"kpsecurity.toml";
    if (GetFileAttributesW(settings.c_str()) != INVALID_FILE_ATTRIBUTES) {
      say(install, INSTALLMESSAGE_INFO, settings + L" is there already: kept as it is");
      return ERROR_SUCCESS;
    }
    std::wstring reader = data[1];
    if (reader.empty()) {
      reader = accountOf(data[2]);
      if (!reader.empty()) {
        say(install, INSTALLMESSAGE_INFO,
            L"no KPACCOUNT: the installing user, " + reader + L", may read the file");
      }
    }
    std::wstring command = L"\"" + data[0] + L"kpsecurity.exe\" keygen --out \"" + settings + L"\"";
    if (!reader.empty()) command += L" --grant \"" + reader + L"\"";
    say(install, INSTALLMESSAGE_INFO, command);
    std::string output;
    const DWORD code = run(command, output);
    std::wstring lines = wide(output);
    for (const std::wstring& line : split(lines, L'\n')) {
      std::wstring shown = line;
      if (!shown.empty() && shown.back() == L'\r') shown.pop_back();
      if (!shown.empty()) say(install, INSTALLMESSAGE_INFO, shown);
    }
    if (code == 0) return ERROR_SUCCESS;
    while (!lines.empty() && (lines.back() == L'\n' || lines.back() == L'\r')) lines.pop_back();
    say(install, INSTALLMESSAGE_ERROR,
        L"kpsecurity.exe keygen refused to make " + settings + L" (exit " + std::to_wstring(code) +
            L")" + (lines.empty() ? L"" : L": " + lines));
    return ERROR_INSTALL_FAILURE;
  } catch (...) {
    return ERROR_INSTALL_FAILURE;
  }
}
