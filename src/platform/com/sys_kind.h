#pragma once
// The system kind of the type library for the width being built: the library that
// is written, registered and removed is the one this DLL's callers load.
#include <oaidl.h>

namespace kp::platform::com {

inline constexpr SYSKIND kOwnSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

}  // namespace kp::platform::com
