// What the tests of KpDataServices.dll share: regsvr32 run on a DLL, the values
// its registration wrote, the private settings file every security object of the
// process reads, files named in UTF-8, and a second connection to a database file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "security/settings.h"
#include "support/com/registration.h"
#include "support/com/test_files.h"
#include "support/sqlite_observer.h"

namespace kp::test {

// A string value under HKEY_CLASSES_ROOT (name null: the key's default), or
// "<none>".
inline std::wstring classesValue(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return buffer;
}

inline CLSID clsidOf(std::string_view text) {
  CLSID id{};
  CLSIDFromString(wide(text).c_str(), &id);
  return id;
}

// Fresh settings for the whole test program, named by KP_SECURITY_SETTINGS: the
// test's own security objects and the peer's, in the same process, read them.
class ProcessSettings {
 public:
  ProcessSettings() {
    const std::string path = folder_.path() + "\\kpsecurity.toml";
    platform::writePrivateFile(path, security::generateSettingsToml());
    SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", wide(path).c_str());
  }
  ProcessSettings(const ProcessSettings&) = delete;
  ProcessSettings& operator=(const ProcessSettings&) = delete;
  ~ProcessSettings() { SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", nullptr); }

 private:
  TempFolder folder_;
};

inline bool fileExists(const std::string& utf8) {
  return GetFileAttributesW(wide(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the file can be renamed (and is renamed back): not while a handle that
// does not share deletion, as SQLite's, holds it open.
inline bool renamable(const std::string& utf8) {
  const std::wstring from = wide(utf8);
  const std::wstring to = from + L".moved";
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return false;
  return MoveFileExW(to.c_str(), from.c_str(), 0) != 0;
}

}  // namespace kp::test
