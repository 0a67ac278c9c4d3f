// Stand-in until the COM binding reads the environment (see README.txt).
#include "platform/environment.h"

namespace kp::platform {

std::string environmentVariable(std::string_view) {
  return std::string();
}

}  // namespace kp::platform
