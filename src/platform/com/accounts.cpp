// Accounts by SID: their names, and the user this thread acts for.
#include "platform/com/accounts.h"

// The security headers, after the SDK whose types they need.
#include <sddl.h>

#include <algorithm>

#include "platform/com/handles.h"
#include "platform/com/wide_text.h"
#include "platform/text.h"

namespace kp::platform::com {

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text) == 0) return "an unreadable SID";
  // The system allocates the string with LocalAlloc. It is owned before narrow runs, so it is
  // freed even if narrow raises.
  const LocalPtr<wchar_t> owned(text);
  return narrow(text);
}

// A name or domain that does not fit in 256 characters with its terminator makes the lookup fail,
// and the caller then sees the same nullopt as for an unknown SID.
std::optional<AccountOfSid> lookUpAccount(PSID sid) {
  wchar_t name[256];
  DWORD nameSize = 256;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) == 0) {
    return std::nullopt;
  }
  return AccountOfSid{narrow(name), domainSize == 0 ? std::string() : narrow(domain), use};
}

std::string shortName(PSID sid) {
  const std::optional<AccountOfSid> account = lookUpAccount(sid);
  return account && !account->name.empty() ? account->name : sidText(sid);
}

CurrentUser::CurrentUser(const std::string& path) {
  HANDLE raw = nullptr;
  // A thread that is not impersonating has no token, so the first call fails and the process's
  // token is opened instead. TRUE has the thread token opened with the process's rights, not those
  // of the impersonated user.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) == 0 &&
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
    throw lastError(path);
  }
  const Handle token(raw);
  DWORD size = 0;
  // This call is expected to fail; it only reports the size needed, because the SID's length
  // varies. The SID then lies in buffer_ behind the TOKEN_USER, so Sid() is valid only while this
  // object lives.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  buffer_.reset(new BYTE[std::max<DWORD>(size, sizeof(TOKEN_USER))]);
  if (GetTokenInformation(token.get(), TokenUser, buffer_.get(), size, &size) == 0) {
    throw lastError(path);
  }
}

SidBytes accountSid(const std::string& name) {
  const Text wide = fromUtf8(name);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (name.empty() || LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()),
                                         sid, &sidSize, domain, &domainSize, &use) == 0) {
    // For an empty name no lookup was made, so GetLastError would be stale and the code is set by
    // hand.
    const DWORD code = name.empty() ? ERROR_NONE_MAPPED : GetLastError();
    throw FileError("no account named \"" + name + "\"" +
                    (code == ERROR_NONE_MAPPED ? std::string() : ": " + systemText(code)));
  }
  // Only the used part of the buffer is copied: the SID of Everyone, S-1-1-0, takes 12 bytes.
  return SidBytes(sid, sid + GetLengthSid(sid));
}

std::string accountName(PSID sid) {
  const std::optional<AccountOfSid> account = lookUpAccount(sid);
  if (!account) return sidText(sid);
  return account->domain.empty() ? account->name : account->domain + "\\" + account->name;
}

// The bytes are copied out because user, and the buffer its SID points into, end on return.
SidBytes currentUserSid() {
  const CurrentUser user("the current user");
  const PSID sid = user.Sid();
  const auto* bytes = static_cast<const BYTE*>(sid);
  return SidBytes(bytes, bytes + GetLengthSid(sid));
}

}  // namespace kp::platform::com
