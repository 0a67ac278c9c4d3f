// Host fixtures: the process's settings file and temporary folders.
#include "support/host/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "security/settings.h"

namespace kp::test {

namespace {

// The process's temporary root, removed when the process ends.
struct TempRoot {
  std::string path;
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kptest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string tempDir() {
  static const TempRoot root;
  static int counter = 0;
  const std::string dir = root.path + "/" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  // Whatever the umask: the readers refuse what lies in a folder others may write.
  std::filesystem::permissions(
      dir, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  return dir;
}

const std::string& settingsFile() {
  static const std::string path = [] {
    const std::string p = tempDir() + "/kpsecurity.toml";
    // New keys, but the fixed reference time, so that tests standing at chosen
    // instants know the counter and stay within its range.
    security::SecuritySettings s = security::parseSettings(security::generateSettingsToml());
    s.handshake.reference_time = security::kDefaultReferenceTime;
    platform::writePrivateFile(p, security::settingsToml(s));
    return p;
  }();
  return path;
}

}  // namespace kp::test
