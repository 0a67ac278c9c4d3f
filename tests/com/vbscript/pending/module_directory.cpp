// Stand-in until the COM binding gives the module's folder (see README.txt).
#include "platform/files.h"

namespace kp::platform {

std::string ownModuleDirectory() {
  return ".";
}

}  // namespace kp::platform
