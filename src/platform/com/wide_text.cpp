// Paths and the system's error texts between UTF-8 and the system's UTF-16.
#include "platform/com/wide_text.h"

#include "platform/com/handles.h"
#include "platform/text.h"

namespace kp::platform::com {

std::string narrow(std::wstring_view wide) {
  return toUtf8(TextView(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::wstring widePath(const std::string& path) {
  const Text text = fromUtf8(path);
  // An embedded NUL survives the round trip, so it needs its own test; the system would end the
  // path there.
  if (path.find('\0') != std::string::npos || toUtf8(text) != path) {
    throw FileError(path + ": not a valid UTF-8 path");
  }
  return std::wstring(text.begin(), text.end());
}

std::string systemText(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "no such file";
  LocalPtr<wchar_t> buffer;
  // With ALLOCATE_BUFFER the system takes the address of a pointer here, hence the cast, and
  // LocalPtr owns what it allocates. IGNORE_INSERTS is needed because no insert arguments are
  // passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::wstring text;
  if (n != 0 && buffer) text.assign(buffer.get(), n);
  // On an English system, code 5 goes from "Access is denied.\r\n" to "Access is denied (error
  // 5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : narrow(text) + " (" + number + ")";
}

// Call it directly after the failing call, before another system call replaces the thread's last
// error.
FileError lastError(const std::string& path) {
  return FileError(path + ": " + systemText(GetLastError()));
}

}  // namespace kp::platform::com
