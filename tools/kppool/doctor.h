// kppool doctor: checks, one per line with OK or FAIL and a fix, of everything a
// pool needs on this host: the settings, the registration store, and both
// components (registered, loadable, creatable, secured, binding).
#pragma once

#include <ostream>
#include <string>

namespace kp::tools {

struct DoctorOptions {
  std::string settings;  // empty: where the components look
  std::string poolLibrary;
  std::string peerLibrary;
};

// The exit status: 0 when every check passed, 1 otherwise.
int runDoctor(const DoctorOptions& options, std::ostream& out);

}  // namespace kp::tools
