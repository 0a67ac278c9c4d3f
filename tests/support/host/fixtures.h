// The host tests' fixtures: this process's own settings file and its temporary
// folders, and (from support/clock.h) the clock that stands where a test puts it.
#pragma once

#include <string>
#include <vector>

#include "support/clock.h"

namespace kp::test {

// The settings file made for this test process (mode 0600, fresh keys).
const std::string& settingsFile();

// A fresh private temporary folder, removed at process exit.
std::string tempDir();

}  // namespace kp::test
