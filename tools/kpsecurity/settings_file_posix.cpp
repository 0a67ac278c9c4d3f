// The settings file on POSIX: mode 0600, and no reader but its owner (and root).
#include "settings_file.h"

#include "platform/files.h"

namespace kp::tools {

std::string writeSettingsFile(const std::string& path, const std::string& toml, bool replace,
                              const std::vector<std::string>& readers) {
  if (!readers.empty()) {
    // Every component refuses a file that group or others may read, so no mode or
    // ACL entry can let a second account in; the file has to be that account's own.
    throw UsageError{
        "--grant is for Windows access lists; here the file must stay mode 0600, "
        "so make it the component's account's own: run keygen as that account, "
        "or chown ACCOUNT " +
        path + " after it"};
  }
  if (replace) {
    platform::writePrivateFile(path, toml);
  } else {
    // Created in one step, so that of several keygens racing for a new path exactly
    // one writes the keys and the others say that it exists.
    platform::createPrivateFile(path, toml);
  }
  return "mode 0600";
}

std::vector<std::string> otherAccounts(const std::string&) {
  return {};
}

}  // namespace kp::tools
