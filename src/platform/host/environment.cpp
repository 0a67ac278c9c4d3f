// The environment on POSIX, where its bytes already are the text we keep.
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace kp::platform {

std::string environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace kp::platform
