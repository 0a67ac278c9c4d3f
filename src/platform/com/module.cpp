// The module's own folder, found from an address inside it, so a DLL finds its own
// file and not that of the program that loaded it; and the description it serves.
#include "platform/com/module.h"

#include "platform/com/win_sdk.h"

#include <atomic>

namespace kp::platform::com {

namespace {
HMODULE g_module = nullptr;
std::atomic<const ServerDescription*> g_description{nullptr};
}  // namespace

void keepModuleHandle(HINSTANCE module) noexcept {
  g_module = module;
}

void keepDescription(const ServerDescription& description) noexcept {
  g_description.store(&description, std::memory_order_release);
}

const ServerDescription* keptDescription() noexcept {
  return g_description.load(std::memory_order_acquire);
}

std::wstring modulePath() {
  HMODULE self = g_module;
  if (self == nullptr && !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                             reinterpret_cast<LPCWSTR>(&modulePath), &self)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};  // longer than any path the system allows
    path.resize(path.size() * 2);
  }
}

std::wstring moduleFolder() {
  std::wstring path = modulePath();
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  path.resize(slash);
  return path;
}

}  // namespace kp::platform::com
