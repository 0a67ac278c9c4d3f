// The privacy rule of a private file, on its security descriptor: owned by this
// user, Administrators or SYSTEM, and no entry of its access control list lets
// Everyone, Users or Authenticated Users read or write it (nor change the list or
// the owner). A null list lets anyone do anything and is refused as well.
#pragma once

#include <windows.h>

#include <string>

namespace kp::platform::com {

// Why a file with this owner and list is not private to user, as the whole message
// (it names path and says how to fix it); empty when the file is private. owner
// and dacl may be null, as GetSecurityInfo gives them.
std::string privacyProblem(const std::string& path, PSID owner, const ACL* dacl, PSID user);

}  // namespace kp::platform::com
