// Test helpers for files under Windows: UTF-8 and UTF-16 both ways, and a fresh
// folder of the test's own under the temporary folder, removed when it ends.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace kp::test {

inline std::string narrow(std::wstring_view w) {
  return platform::toUtf8(
      platform::TextView(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

inline std::wstring wide(std::string_view utf8) {
  const platform::Text text = platform::fromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

// Under Wine on Linux, the Unix path of a file (Wine's wine_get_unix_file_name);
// empty when this does not run under Wine on Linux.
inline std::string unixPathUnderWine(const std::string& path) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
  using HostVersionFn = void(__cdecl*)(const char**, const char**);
  using UnixNameFn = char*(__cdecl*)(const wchar_t*);
  const auto hostVersion = reinterpret_cast<HostVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  const auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const char* system = nullptr;
  const char* release = nullptr;
  if (hostVersion == nullptr || unixName == nullptr) return {};
  hostVersion(&system, &release);
  if (system == nullptr || std::string_view(system) != "Linux") return {};
  char* name = unixName(wide(path).c_str());
  if (name == nullptr) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine on Linux: sets the Unix mode of a file as chmod(1) does, by a system
// call straight to the kernel. False when not under Wine on Linux, or it fails.
inline bool setUnixMode(const std::string& path, unsigned mode) {
  const std::string name = unixPathUnderWine(path);
  if (name.empty()) return false;
#if defined(__i386__)
  std::int32_t rc = 15;  // chmod
  asm volatile("int $0x80" : "+a"(rc) : "b"(name.c_str()), "c"(mode) : "memory");
#elif defined(__x86_64__)
  std::int64_t rc = 90;  // chmod
  asm volatile("syscall"
               : "+a"(rc)
               : "D"(name.c_str()), "S"(static_cast<std::uint64_t>(mode))
               : "rcx", "r11", "memory");
#else
  const int rc = -1;
#endif
  return rc == 0;
}

// Under Wine on Linux: the permission bits of a file's Unix mode, as stat(2) gives
// them; -1 when not under Wine on Linux, or the call fails.
inline int unixMode(const std::string& path) {
  const std::string name = unixPathUnderWine(path);
  if (name.empty()) return -1;
  struct {
    std::uint32_t mask, blockSize;
    std::uint64_t attributes;
    std::uint32_t links, uid, gid;
    std::uint16_t mode, spare;
    std::uint8_t rest[256 - 32];
  } st{};
  constexpr unsigned kWantMode = 0x2;  // STATX_MODE
#if defined(__i386__)
  std::int32_t rc = 383;  // statx
  asm volatile("int $0x80"
               : "+a"(rc)
               : "b"(-100), "c"(name.c_str()), "d"(0), "S"(kWantMode), "D"(&st)
               : "memory");
#elif defined(__x86_64__)
  std::int64_t rc = 332;  // statx
  asm volatile("mov %4, %%r10\n\tmov %5, %%r8\n\tsyscall"
               : "+a"(rc)
               : "D"(-100LL), "S"(name.c_str()), "d"(0LL), "r"(std::uint64_t{kWantMode}), "r"(&st)
               : "rcx", "r8", "r10", "r11", "memory");
#else
  const int rc = -1;
#endif
  return rc == 0 ? st.mode & 07777 : -1;
}

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    std::wstring folder(base, n);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    folder += L"\\kp-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter.fetch_add(1));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    folder_ = folder;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The folder in UTF-8, without a trailing separator.
  std::string path() const { return narrow(folder_); }

  // The names in the folder, in UTF-8 and sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      out.push_back(narrow(entry.path().filename().wstring()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::wstring folder_;
};

}  // namespace kp::test
