// The environment through the Windows API in UTF-16, as the COM binding reads it.
#include "platform/com/win_sdk.h"

#include <vector>

#include "support/com/test_files.h"
#include "support/environment.h"

namespace kp::test {

std::optional<std::string> environmentValue(const std::string& name) {
  const std::wstring w = wide(name);
  const DWORD size = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), buffer.data(), size);
  return narrow(std::wstring_view(buffer.data(), n));
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

}  // namespace kp::test
