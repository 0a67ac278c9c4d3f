// The command line and standard streams on POSIX, where both already are bytes.
#include "program_args.h"

namespace kp::tools {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void binaryStandardStreams() {}

}  // namespace kp::tools
