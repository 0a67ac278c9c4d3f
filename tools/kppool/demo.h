// kppool demo: sets up a work folder once (settings, registration store, database)
// and walks a pool through its typical use, step by step, late bound by name.
#pragma once

#include <ostream>
#include <string>

namespace kp::tools {

struct DemoOptions {
  std::string workdir;  // empty: the default folder
  std::string poolLibrary;
  std::string peerLibrary;
};

// $XDG_STATE_HOME/kppool-demo, else ~/.local/state/kppool-demo.
std::string defaultDemoFolder();

// The exit status: 0 when every step went as expected.
int runDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kp::tools
