// The privacy rule of a private file, on its security descriptor: owned by this
// user, Administrators or SYSTEM, and no entry of its access control list lets
// anyone read or write it (nor change the list or the owner) but an account that
// mayHoldPrivateFile: a group stands for people no one has chosen one by one. A null list lets
// anyone do anything and is refused as well. Also the list a private file is made with, and who
// else a file's list lets in.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/com/accounts.h"
#include "platform/com/handles.h"
#include "platform/com/win_sdk.h"

namespace kp::platform::com {

// Why a file with this owner and list is not private to user, as the whole message
// (it names path and says how to fix it); empty when the file is private. owner
// and dacl may be null, as GetSecurityInfo gives them.
std::string privacyProblem(const std::string& path, PSID owner, const ACL* dacl, PSID user);

// Whether an entry of a private file's list may let this account read or write
// it, by its kind: a user account (the built-in Administrator, or an account of
// the machine, a domain or a directory that the system does not call a group or
// a computer; one it cannot look up counts as a user's), a service account
// (LOCAL SERVICE, NETWORK SERVICE, a virtual NT SERVICE\ account; a managed one is
// a domain account), SYSTEM, or Administrators. Every other group and well-known
// SID (Everyone, INTERACTIVE, NETWORK, Guests, ANONYMOUS LOGON, CREATOR OWNER, ...)
// may not.
bool mayHoldPrivateFile(PSID sid);

// Refuses the file open as file, named path, when it is not private to the user
// this thread acts for (the rule above). Raises FileError.
void checkPrivate(HANDLE file, const std::string& path);

// A security descriptor the system handed out with LocalAlloc; the holder frees it.
using SecurityDescriptor = LocalPtr<void>;

// The security descriptor a private file is made with: a protected list (nothing
// inherited from the folder) where user and SYSTEM may do anything and each reader
// may read; with everyoneReads, Everyone may read too. No owner: the system gives
// the creator's. Raises FileError.
SecurityDescriptor privateFileDescriptor(PSID user, std::span<const PSID> readers,
                                         bool everyoneReads = false);

// The list of a descriptor (null when it has none, or a null one).
const ACL* listOf(const SecurityDescriptor& descriptor) noexcept;

// One account beyond the user that a file lets in, and how far.
struct OtherAccess {
  std::string account;  // "NT AUTHORITY\SYSTEM (S-1-5-18)"
  bool read = false;
  bool write = false;
  bool changeList = false;  // may change the list or take the file, so gain the rest
  bool owner = false;

  // "may read and write it", "owns it, so may change its access list", ...
  std::string what() const;
};

// Every account but user that the list lets read, write or change the file, or
// that owns it, in the list's order (the owner first). Denials count for the very
// account they name (not through its groups). owner and dacl may be null.
std::vector<OtherAccess> otherAccess(PSID owner, const ACL* dacl, PSID user);

// The same for the regular file at path, against the user this thread acts for.
// Raises FileError when it is not one, or its descriptor cannot be read.
std::vector<OtherAccess> otherAccessOf(const std::string& path);

// Why a component running as reader would refuse the regular file at path for its
// owner or list (the rule above); empty when it would take it. Raises FileError
// when the file is not one, or its descriptor cannot be read.
std::string privacyProblemFor(const std::string& path, PSID reader);

// createPrivateFile and writePrivateFile (see platform/files.h), where each of
// readers may also read the file.
void createPrivateFile(const std::string& path, const std::string& content,
                       std::span<const PSID> readers);
void writePrivateFile(const std::string& path, const std::string& content,
                      std::span<const PSID> readers);

}  // namespace kp::platform::com
