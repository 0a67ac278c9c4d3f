// The settings file on Windows: a protected access control list for its owner and
// SYSTEM, with read for each account named, checked against the rule every
// component reads by before anything is written.
#include "settings_file.h"

#include <windows.h>

#include "platform/com/file_privacy.h"
#include "platform/files.h"

namespace kp::tools {

namespace com = platform::com;

std::string writeSettingsFile(const std::string& path, const std::string& toml, bool replace,
                              const std::vector<std::string>& readers) {
  const com::SidBytes user = com::currentUserSid();
  std::vector<com::SidBytes> owned;
  std::vector<PSID> sids;
  std::string who = "its owner and SYSTEM only";
  for (const std::string& name : readers) {
    try {
      owned.push_back(com::accountSid(name));
    } catch (const platform::FileError& e) {
      throw platform::FileError("--grant " + name + ": " + e.what());
    }
    who = std::string(owned.size() == 1 ? "its owner and SYSTEM; read for " : who + ", ") +
          com::accountName(com::sidOf(owned.back()));
  }
  for (const com::SidBytes& sid : owned) sids.push_back(com::sidOf(sid));
  // A group that stands for every user would make the file public.
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const PSID one[] = {sids[i]};
    const com::SecurityDescriptor descriptor = com::privateFileDescriptor(com::sidOf(user), one);
    if (!com::privacyProblem(path, com::sidOf(user), com::listOf(descriptor), com::sidOf(user))
             .empty()) {
      throw platform::FileError("--grant " + readers[i] + ": " + com::accountName(sids[i]) +
                                " stands for every user, and every component refuses a file "
                                "they may read; grant the account the component runs as");
    }
  }
  if (replace) {
    com::writePrivateFile(path, toml, sids);
  } else {
    com::createPrivateFile(path, toml, sids);
  }
  return who;
}

std::vector<std::string> otherAccounts(const std::string& path) {
  std::vector<std::string> lines;
  try {
    for (const com::OtherAccess& a : com::otherAccessOf(path)) {
      lines.push_back(a.account + " " + a.what());
    }
  } catch (const platform::FileError&) {
    // Nothing to say of a file that is not there; check has said why already.
  }
  return lines;
}

}  // namespace kp::tools
