// Where this module (the DLL, or the program it is linked into) lies, and the
// library it serves.
#pragma once

#include "platform/com/win_sdk.h"

#include <string>

#include "platform/server_description.h"

namespace kp::platform::com {

// The folder of the module this code is linked into, without a trailing
// separator; "." when the system cannot say.
std::wstring moduleFolder();

// The library entry routine keeps its module's handle here; until it does, the
// module is found from an address inside it.
void keepModuleHandle(HINSTANCE module) noexcept;

// The full path of that module's file; empty when the system cannot say.
std::wstring modulePath();

// The library's entry routine keeps its description here, whose interfaces give
// faceOf the faces of the library's classes; a program that links those faces
// keeps it before any core object goes out. A module that keeps none gives every
// core object the face that answers by name alone.
void keepDescription(const ServerDescription& description) noexcept;
// The description kept, or null.
const ServerDescription* keptDescription() noexcept;

}  // namespace kp::platform::com
