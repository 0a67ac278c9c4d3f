// The process environment and the private settings file on Windows: variables and
// paths are UTF-16 there and reach the core as UTF-8. A private file is one whose
// access list lets in only its owner, the system and the administrators.
#include <windows.h>
// windows.h first: the security headers need its types.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/com/module.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kp::platform {
namespace {

// Converts in two calls, the first only measuring. The length is passed explicitly, so no
// terminating NUL is counted or needed, and a failed measurement yields the empty string.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring wide(const std::string& text) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  // When the well-known SID cannot be built the answer is false, so a failure counts as no match.
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// Whether sid may hold a private file: its owner, the system or the administrators.
bool trusted(PSID sid, PSID owner) {
  return EqualSid(sid, owner) || isWellKnown(sid, WinLocalSystemSid) ||
         isWellKnown(sid, WinBuiltinAdministratorsSid);
}

// The user this process runs as, in buffer.
PSID processUser(std::string& buffer) {
  // The returned SID points into buffer, which must stay alive and unchanged while the SID is
  // used. Null means the user could not be determined.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  // This call is expected to fail: it only stores the size needed, and a size left at zero is
  // treated as failure below.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size, '\0');
  const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// Raises FileError unless the owner and the access list both pass. The path goes to the system,
// while shown is the wording for messages.
void checkPrivate(const std::wstring& path, const std::string& shown) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    throw FileError(shown + ": its access list cannot be read");
  }
  std::string userBuffer;
  PSID user = processUser(userBuffer);
  // Findings are collected here rather than thrown at once, because owner and dacl point into sd,
  // which must be freed first and not used afterwards.
  std::string problem;
  // An unknown owner or user is refused like a foreign one. The administrators group is accepted
  // because files made by an elevated process may belong to it.
  if (owner == nullptr || user == nullptr ||
      !(EqualSid(owner, user) || isWellKnown(owner, WinBuiltinAdministratorsSid))) {
    problem = "it belongs to another user";
  } else if (dacl == nullptr) {
    // A null list means no access control at all, unlike an empty list, which grants nobody access
    // and passes the loop below.
    problem = "it is open to everyone";
  } else {
    for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) {
        // An entry that cannot be read refuses the file instead of being skipped.
        problem = "its access list cannot be read";
      } else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                 !trusted(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, owner)) {
        // The entry's access mask is not looked at, so a grant of any right to another account
        // ends up here.
        problem = "others may read it";
      }
    }
  }
  LocalFree(sd);
  if (!problem.empty()) throw FileError(shown + ": " + problem);
}

}  // namespace

std::string environmentVariable(std::string_view name) {
  const std::wstring wideName = wide(std::string(name));
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    // On success n leaves out the NUL, so it is below the buffer size. A value of 300 characters
    // first returns 301, the buffer grows to 301, and the next call returns 300. Looping also
    // covers a value that grows between calls.
    if (n < value.size()) {
      value.resize(n);
      return utf8(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

std::string ownModuleDirectory() {
  return utf8(com::moduleFolder());
}

std::string readPrivateFile(const std::string& path, std::size_t maxBytes) {
  const std::wstring widePath = wide(path);
  const std::string shown = "the file " + path;
  // Sharing for reading only makes this open fail while another handle has write access, and keeps
  // new writers out until the handle is closed.
  const HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FileError(shown + " cannot be opened");
  std::string content;
  try {
    if (GetFileType(file) != FILE_TYPE_DISK) throw FileError(shown + " is not a regular file");
    // Comes before the first read, so a refused file's content never enters memory here.
    checkPrivate(widePath, shown);
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        throw FileError(shown + " cannot be read");
      }
      // A successful read of zero bytes is the end of the file.
      if (got == 0) break;
      // Tested before appending, so content never exceeds the limit. With maxBytes 5000, a file of
      // 5000 bytes passes as 4096 + 904 and one of 5001 is refused.
      if (content.size() + got > maxBytes) throw FileError(shown + " is too large");
      content.append(buffer, got);
    }
  } catch (...) {
    // The raw handle has no owner object, so it is closed here for every exception and at the end
    // for the normal path.
    CloseHandle(file);
    throw;
  }
  CloseHandle(file);
  return content;
}

}  // namespace kp::platform
