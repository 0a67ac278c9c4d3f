// The Unix mode of a private file under Wine on Linux, which the access list Wine
// shows cannot tell: read and set through the kernel's own calls.
#pragma once

#include <string>

#include "platform/com/win_sdk.h"

namespace kp::platform::com::wine {

// Refuses a file whose Unix mode lets group or others at it, or whose Unix path
// another user could change, under Wine on Linux; elsewhere does nothing. Raises
// FileError.
void checkUnixMode(HANDLE file, const std::wstring& wide, const std::string& path);

// Gives a file just made for its owner alone the Unix mode 0600, under Wine on
// Linux; elsewhere does nothing. Raises FileError.
void keepToOwner(HANDLE file, const std::wstring& wide, const std::string& path);

}  // namespace kp::platform::com::wine
