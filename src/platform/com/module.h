// Where this module (the DLL, or the program it is linked into) lies.
#pragma once

#include <string>

namespace kp::platform::com {

// The folder of the module this code is linked into, without a trailing
// separator; "." when the system cannot say.
std::wstring moduleFolder();

}  // namespace kp::platform::com
