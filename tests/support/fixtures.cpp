// Shared fixtures: instants, the process's settings file and temporary folders.
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "security/settings.h"

namespace kp::test {

platform::DateTime at(int year, int month, int day, int hour, int minute, int second) {
  return platform::makeDateTime({year, month, day, hour, minute, second});
}

std::string tempDir() {
  static const std::string root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kptest-XXXXXX").string();
    // mkdtemp writes the generated name over the XXXXXX in place, so tmpl holds the real path
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return tmpl;
  }();
  static int counter = 0;
  // Raised before use: the first call gives root/1, the next root/2.
  const std::string dir = root + "/" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir;
}

const std::string& settingsFile() {
  // Made on the first call and kept, so later callers share one file and its keys; tempDir() gives
  // it a numbered folder of its own.
  static const std::string path = [] {
    const std::string p = tempDir() + "/kpsecurity.toml";
    platform::writePrivateFile(p, security::generateSettingsToml());
    return p;
  }();
  return path;
}

}  // namespace kp::test
