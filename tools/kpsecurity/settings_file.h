// What keygen and check do differently on each system: how a new settings file is
// made private (its mode, or its access control list with readers by account),
// and which other accounts a file lets in.
#pragma once

#include <string>
#include <vector>

namespace kp::tools {

// A request this system cannot carry out as written; the tool exits with 2.
struct UsageError {
  std::string message;
};

// Writes a new settings file (or, with replace, replaces one) that only its owner
// may read and write and that each of readers (account names) may also read.
// Answers who may read it, for keygen's message ("mode 0600"). Raises
// platform::FileExists when the path is taken and replace is false, UsageError
// when this system cannot grant readers, platform::FileError otherwise (also for
// an unknown account, or one that would make the file public); on a refusal
// nothing is written.
std::string writeSettingsFile(const std::string& path, const std::string& toml, bool replace,
                              const std::vector<std::string>& readers);

// One line per account beyond this user that the file lets read, write or change
// it ("NT AUTHORITY\SYSTEM (S-1-5-18) may read it"); none where the mode says it
// all, or when the file cannot be looked at.
std::vector<std::string> otherAccounts(const std::string& path);

}  // namespace kp::tools
