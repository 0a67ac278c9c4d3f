// The process environment, read through the binding (binding.h names where): on
// Windows the variables are UTF-16 and a path in one must keep every character, so
// the core never reads the environment itself.
#pragma once

#include <string>
#include <string_view>

namespace kp::platform {

// The variable's value in UTF-8; empty when it is unset (or set to nothing).
std::string environmentVariable(std::string_view name);

}  // namespace kp::platform
