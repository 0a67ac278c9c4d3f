// Accounts and their security identifiers: well-known ones, the user this thread
// acts for, and the names the system gives them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/win_sdk.h"

namespace kp::platform::com {

// A well-known SID such as Everyone, in a buffer of its own.
class WellKnownSid {
 public:
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) noexcept {
    DWORD size = sizeof buffer_;
    ok_ = CreateWellKnownSid(type, nullptr, buffer_, &size) != 0;
  }
  bool Is(PSID sid) const noexcept { return ok_ && EqualSid(const_cast<BYTE*>(buffer_), sid) != 0; }

 private:
  BYTE buffer_[SECURITY_MAX_SID_SIZE]{};
  bool ok_ = false;
};

// The S-1-... text of a SID ("an unreadable SID" when the system cannot write it).
std::string sidText(PSID sid);

// What the system says of the account of a SID: its name, its domain (empty for
// one such as "Everyone") and its kind; nothing when no account it can reach has it.
struct AccountOfSid {
  std::string name;
  std::string domain;
  SID_NAME_USE use{};
};
std::optional<AccountOfSid> lookUpAccount(PSID sid);

// The name of an account without its domain ("INTERACTIVE", "Users"), or its
// S-1-... text when no account has it.
std::string shortName(PSID sid);

// The user this thread acts for (its impersonation token, else the process's), as
// geteuid is on POSIX. Raises FileError naming path when the system cannot say.
class CurrentUser {
 public:
  explicit CurrentUser(const std::string& path);
  PSID Sid() const noexcept { return reinterpret_cast<const TOKEN_USER*>(buffer_.get())->User.Sid; }

 private:
  std::unique_ptr<BYTE[]> buffer_;
};

// An account's security identifier, in a buffer of its own.
using SidBytes = std::vector<BYTE>;
inline PSID sidOf(const SidBytes& sid) noexcept {
  return const_cast<BYTE*>(sid.data());
}

// The account of a name as LookupAccountNameW takes it ("name", "DOMAIN\name",
// "NETWORK SERVICE"). Raises FileError saying so when no account has that name.
SidBytes accountSid(const std::string& name);

// "DOMAIN\name" of a SID ("Everyone" has no domain), or its S-1-... text when no
// account has it.
std::string accountName(PSID sid);

// The user this thread acts for (its impersonation token, else the process's).
// Raises FileError when the system cannot say.
SidBytes currentUserSid();

}  // namespace kp::platform::com
