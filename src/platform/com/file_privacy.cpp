// The privacy rule on a file's owner and access control list, and the list a
// private file is made with.
#include "platform/com/file_privacy.h"

// The security headers, after the SDK whose types they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/com/accounts.h"
#include "platform/com/wide_text.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kp::platform::com {

namespace {

// Every right that reads or changes the content, or lets its holder take such a
// right (the list or the owner).
constexpr ACCESS_MASK kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE |
                                     GENERIC_ALL | MAXIMUM_ALLOWED;

std::string privateFix(const std::string& path, const std::string& remove) {
  return "; make it private to its owner, e.g. icacls \"" + path +
         "\" /inheritance:r /grant:r \"%USERNAME%:F\"" +
         (remove.empty() ? "" : " /remove " + remove);
}

}  // namespace

// Refuses a file that is owned by someone else or open to everyone.
void checkPrivate(HANDLE file, const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &raw);
  if (rc != ERROR_SUCCESS) throw FileError(path + ": " + systemText(rc));
  const LocalPtr<void> descriptor(raw);
  if (std::string problem = com::privacyProblem(path, owner, dacl, CurrentUser(path).Sid());
      !problem.empty()) {
    throw FileError(problem);
  }
}

std::string privacyProblem(const std::string& path, PSID owner, const ACL* dacl, PSID user) {
  if (owner == nullptr ||
      (EqualSid(owner, user) == 0 && !WellKnownSid(WinBuiltinAdministratorsSid).Is(owner) &&
       !WellKnownSid(WinLocalSystemSid).Is(owner))) {
    return path + ": owned by another account (" +
           (owner != nullptr ? sidText(owner) : std::string("none")) +
           "); it must belong to this user, to Administrators or to SYSTEM; take it with "
           "takeown /f \"" +
           path + "\"";
  }
  if (dacl == nullptr) {
    return path + ": has no access control list, so anyone may read or write it" +
           privateFix(path, "");
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(dacl), i, &entry) == 0) {
      return path + ": " + systemText(GetLastError());
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only for what a folder's children inherit says nothing of this file.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // The callback entry begins as the plain one does: mask, then the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReadOrWrite) == 0) continue;
    const PSID reader = &allowed->SidStart;
    if (EqualSid(reader, user) != 0 || mayHoldPrivateFile(reader)) continue;
    // icacls takes a SID written with a leading star.
    return path + ": open to " + shortName(reader) +
           " (its access control list lets them read or write it, and only a user account, a "
           "service account, SYSTEM or Administrators may)" +
           privateFix(path, "*" + sidText(reader));
  }
  return {};
}

bool mayHoldPrivateFile(PSID sid) {
  if (sid == nullptr || IsValidSid(sid) == 0) return false;
  const SID_IDENTIFIER_AUTHORITY& authority = *GetSidIdentifierAuthority(sid);
  const BYTE count = *GetSidSubAuthorityCount(sid);
  const auto sub = [&](DWORD i) { return *GetSidSubAuthority(sid, i); };
  const auto isAuthority = [&](BYTE last) {
    const SID_IDENTIFIER_AUTHORITY want{{0, 0, 0, 0, 0, last}};
    return std::equal(std::begin(authority.Value), std::end(authority.Value),
                      std::begin(want.Value));
  };
  // An account of a machine or a domain (S-1-5-21-a-b-c-RID), or of a directory
  // in the cloud (S-1-12-1-a-b-c-d), is a user, a group or a computer: the
  // well-known ones below 1000 are groups but the built-in Administrator; for the
  // others only the system can say which, and a group is refused.
  const auto accountOfPeople = [&] {
    if (isAuthority(5) && (count != 5 || sub(0) != SECURITY_NT_NON_UNIQUE)) return false;
    if (isAuthority(5) && sub(4) == DOMAIN_USER_RID_ADMIN) return true;
    if (isAuthority(5) && sub(4) < 1000) return false;
    const std::optional<AccountOfSid> account = lookUpAccount(sid);
    if (!account) return true;  // an account of a domain this machine cannot reach: a person's
    const SID_NAME_USE use = account->use;
    return use != SidTypeGroup && use != SidTypeAlias && use != SidTypeWellKnownGroup &&
           use != SidTypeComputer && use != SidTypeDeletedAccount && use != SidTypeLabel;
  };
  if (isAuthority(5)) {
    if (count == 1) {
      // SYSTEM, LOCAL SERVICE, NETWORK SERVICE.
      return sub(0) == SECURITY_LOCAL_SYSTEM_RID || sub(0) == SECURITY_LOCAL_SERVICE_RID ||
             sub(0) == SECURITY_NETWORK_SERVICE_RID;
    }
    if (count == 2 && sub(0) == SECURITY_BUILTIN_DOMAIN_RID) {
      return sub(1) == DOMAIN_ALIAS_RID_ADMINS;
    }
    // A virtual service account, NT SERVICE\name: S-1-5-80 and five numbers of the
    // name's hash (S-1-5-80-0 alone is the group of every service).
    if (count == 6 && sub(0) == SECURITY_SERVICE_ID_BASE_RID) return true;
    return accountOfPeople();
  }
  if (isAuthority(12) && count == 5 && sub(0) == 1) return accountOfPeople();
  return false;
}

SecurityDescriptor privateFileDescriptor(PSID user, std::span<const PSID> readers,
                                         bool everyoneReads) {
  std::string sddl = "D:P(A;;FA;;;SY)(A;;FA;;;" + sidText(user) + ")";
  for (const PSID reader : readers) {
    // The user and SYSTEM may do anything already.
    if (EqualSid(reader, user) != 0 || WellKnownSid(WinLocalSystemSid).Is(reader)) continue;
    sddl += "(A;;FR;;;" + sidText(reader) + ")";
  }
  if (everyoneReads) sddl += "(A;;FR;;;WD)";
  const Text wide = fromUtf8(sddl);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          reinterpret_cast<const wchar_t*>(wide.c_str()), SDDL_REVISION_1, &descriptor, nullptr) ==
      0) {
    throw FileError("the access control list of a private file: " + systemText(GetLastError()));
  }
  return SecurityDescriptor(descriptor);
}

const ACL* listOf(const SecurityDescriptor& descriptor) noexcept {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!descriptor ||
      GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) == 0 || !present) {
    return nullptr;
  }
  return dacl;
}

std::string OtherAccess::what() const {
  std::string text;
  if (owner) text = "owns it (so may change its access list)";
  const char* rights = read && write ? "read and write" : read ? "read" : write ? "write" : nullptr;
  if (rights != nullptr) text += (text.empty() ? "may " : ", may ") + std::string(rights) + " it";
  if (changeList && !owner) {
    text += text.empty() ? "may change its access list" : " and change its access list";
  }
  return text;
}

std::vector<OtherAccess> otherAccess(PSID owner, const ACL* dacl, PSID user) {
  struct Seen {
    SidBytes sid;
    ACCESS_MASK allowed = 0;
    ACCESS_MASK denied = 0;
    bool owner = false;
  };
  std::vector<Seen> seen;
  const auto entryFor = [&](PSID sid) -> Seen& {
    for (Seen& s : seen) {
      if (EqualSid(sidOf(s.sid), sid) != 0) return s;
    }
    const auto* bytes = static_cast<const BYTE*>(sid);
    seen.push_back(Seen{SidBytes(bytes, bytes + GetLengthSid(sid))});
    return seen.back();
  };
  if (owner != nullptr && EqualSid(owner, user) == 0) entryFor(owner).owner = true;
  if (dacl == nullptr) {
    // No list at all: anyone may do anything.
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    if (CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size) != 0) {
      entryFor(everyone).allowed = GENERIC_ALL;
    }
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(dacl), i, &entry) == 0) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                        header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    const bool denies = header->AceType == ACCESS_DENIED_ACE_TYPE ||
                        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE;
    if (!allows && !denies) continue;
    // Every one of these entries begins as the plain allowing one does: mask, SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = &ace->SidStart;
    if (EqualSid(sid, user) != 0) continue;
    Seen& s = entryFor(sid);
    // The first entry that speaks of a right decides it, as the system's check reads.
    if (denies) {
      s.denied |= ace->Mask & ~s.allowed;
    } else {
      s.allowed |= ace->Mask & ~s.denied;
    }
  }
  std::vector<OtherAccess> out;
  for (const Seen& s : seen) {
    const auto has = [&](ACCESS_MASK rights) {
      return (s.allowed & (rights | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0;
    };
    OtherAccess a;
    const std::string name = accountName(sidOf(s.sid));
    const std::string text = sidText(sidOf(s.sid));
    a.account = name == text ? text : name + " (" + text + ")";
    a.read = has(FILE_READ_DATA | GENERIC_READ);
    a.write = has(FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE);
    a.changeList = has(WRITE_DAC | WRITE_OWNER);
    a.owner = s.owner;
    if (a.read || a.write || a.changeList || a.owner) out.push_back(std::move(a));
  }
  return out;
}

// The owner and list of the regular file at path (a folder's or a device's say
// nothing of settings). Raises FileError.
static SecurityDescriptor fileDescriptor(const std::string& path, PSID& owner, PACL& dacl) {
  const std::wstring wide = widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw lastError(path);
  if (wide.starts_with(L"\\\\.\\") ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw FileError(path + ": not a regular file");
  }
  const Handle file(CreateFileW(
      wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!file.valid()) throw lastError(path);
  if (GetFileType(file.get()) != FILE_TYPE_DISK) throw FileError(path + ": not a regular file");
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &raw);
  if (rc != ERROR_SUCCESS) throw FileError(path + ": " + systemText(rc));
  return SecurityDescriptor(raw);
}

std::vector<OtherAccess> otherAccessOf(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const SecurityDescriptor descriptor = fileDescriptor(path, owner, dacl);
  return otherAccess(owner, dacl, CurrentUser(path).Sid());
}

std::string privacyProblemFor(const std::string& path, PSID reader) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const SecurityDescriptor descriptor = fileDescriptor(path, owner, dacl);
  return privacyProblem(path, owner, dacl, reader);
}

}  // namespace kp::platform::com
