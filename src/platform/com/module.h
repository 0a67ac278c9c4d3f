// Where this module (the DLL, or the program it is linked into) lies.
#pragma once

#include "platform/com/win_sdk.h"

#include <string>

namespace kp::platform::com {

// The folder of the module this code is linked into, without a trailing
// separator; "." when the system cannot say.
std::wstring moduleFolder();

// The library entry routine keeps its module's handle here; until it does, the
// module is found from an address inside it.
void keepModuleHandle(HINSTANCE module) noexcept;

// The full path of that module's file; empty when the system cannot say.
std::wstring modulePath();

}  // namespace kp::platform::com
