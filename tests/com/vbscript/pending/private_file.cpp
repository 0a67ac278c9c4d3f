// Stand-in until the COM binding reads private files (see README.txt).
#include "platform/files.h"

namespace kp::platform {

std::string readPrivateFile(const std::string&, std::size_t) {
  throw FileError("this test program reads no settings file of its own");
}

}  // namespace kp::platform
