// The settings file on Windows: a protected access control list for its owner and
// SYSTEM, with read for each account named, checked against the rule every
// component reads by before anything is written, and again, for the owner the
// file got, from each reader's side.
#include "settings_file.h"

#include "platform/com/win_sdk.h"

#include "platform/com/file_privacy.h"
#include "platform/files.h"

namespace kp::tools {

namespace com = platform::com;

WrittenFile writeSettingsFile(const std::string& path, const std::string& toml, bool replace,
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
  // A group stands for people no one chose one by one: it would make the file public.
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const PSID one[] = {sids[i]};
    const com::SecurityDescriptor descriptor = com::privateFileDescriptor(com::sidOf(user), one);
    if (!com::privacyProblem(path, com::sidOf(user), com::listOf(descriptor), com::sidOf(user))
             .empty()) {
      throw platform::FileError(
          "--grant " + readers[i] + ": " + com::accountName(sids[i]) +
          " is a group that stands for many users, and every component refuses a file they may "
          "read (only a user account, a service account, SYSTEM or Administrators may); grant "
          "the account the component runs as");
    }
  }
  if (replace) {
    com::writePrivateFile(path, toml, sids);
  } else {
    com::createPrivateFile(path, toml, sids);
  }
  // The file belongs to whoever made it (Administrators, from an elevated prompt);
  // a component running as a reader takes it only when that owner is one it trusts.
  WrittenFile written{who, {}};
  for (const PSID reader : sids) {
    if (!com::privacyProblemFor(path, reader).empty()) {
      written.warnings.push_back(
          "a component running as " + com::accountName(reader) +
          " would refuse the file: it takes only a file owned by its own account, "
          "Administrators or SYSTEM; run keygen as an administrator, or give the file to "
          "Administrators: icacls \"" +
          path + "\" /setowner *S-1-5-32-544");
    }
  }
  return written;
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
