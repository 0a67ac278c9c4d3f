// The text the binding's file services share: UTF-16 to UTF-8 and back for paths,
// and the system's own words for an error code.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/win_sdk.h"
#include "platform/files.h"

namespace kp::platform::com {

std::string narrow(std::wstring_view wide);

// The path as the system takes it. A path that would not come back the same (bad
// UTF-8, an embedded NUL) names some other file, so it is refused.
std::wstring widePath(const std::string& path);

// The system's text of an error code, without the line end and full stop it carries.
std::string systemText(DWORD code);

// FileError naming path, with the system's text of the last error.
FileError lastError(const std::string& path);

}  // namespace kp::platform::com
