// Test helpers for files under Windows: UTF-8 and UTF-16 both ways, and a fresh
// folder of the test's own under the temporary folder, removed when it ends.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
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
