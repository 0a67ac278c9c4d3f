// The environment on Windows: its variables are UTF-16, read as such so that a
// path in one keeps every character (the C run-time's copy is in the ANSI code
// page).
#include "platform/environment.h"

#include "platform/com/win_sdk.h"

#include <string>

#include "platform/text.h"

namespace kp::platform {

std::string environmentVariable(std::string_view name) {
  const Text wideName = fromUtf8(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(key, value.data(), static_cast<DWORD>(value.size()));
    // Zero is unset, or set to nothing: both are empty here.
    if (n == 0) return std::string();
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    // Too small: n is the size needed, its terminating NUL included.
    value.resize(n);
  }
  return toUtf8(TextView(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

}  // namespace kp::platform
