// The privacy rule on security descriptors made in memory: Wine keeps no access
// control list of a file beyond what its Unix mode says, so the lists a Windows
// file system can hold are judged here directly.
#include "platform/com/file_privacy.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace kp::platform::com {
namespace {

constexpr const char* kUser = "S-1-5-21-1-2-3-1000";
constexpr const char* kPath = "C:\\kp\\kpsecurity.toml";

// The judgement of a descriptor written in SDDL, where ME stands for kUser.
std::string problemOf(std::string sddl) {
  for (std::size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, kUser);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          test::wide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return "bad SDDL " + sddl;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  PSID user = nullptr;
  ConvertStringSidToSidW(test::wide(kUser).c_str(), &user);
  std::string problem = privacyProblem(kPath, owner, present ? dacl : nullptr, user);
  LocalFree(user);
  LocalFree(descriptor);
  return problem;
}

constexpr const char* kFix =
    "; make it private to its owner, e.g. icacls \"C:\\kp\\kpsecurity.toml\" /inheritance:r "
    "/grant:r \"%USERNAME%:F\"";

TEST(FilePrivacy, OnlyTheOwnerAdministratorsAndSystemMayHoldTheFile) {
  const struct {
    const char* sddl;
    std::string problem;  // after the path; empty when private
  } cases[] = {
      {"O:MED:P(A;;FA;;;SY)(A;;FA;;;ME)", ""},
      {"O:BAD:P(A;;FA;;;ME)", ""},
      {"O:SYD:P(A;;FA;;;ME)", ""},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;ME)",
       ": owned by another account (S-1-5-21-1-2-3-1001); it must belong to this user, to "
       "Administrators or to SYSTEM; take it with takeown /f \"C:\\kp\\kpsecurity.toml\""},
      {"O:BUD:P(A;;FA;;;ME)", ": owned by another account (S-1-5-32-545)"},
      {"D:P(A;;FA;;;ME)", ": owned by another account (none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sddl);
    const std::string problem = problemOf(c.sddl);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.substr(0, std::string(kPath).size() + c.problem.size()), kPath + c.problem);
    }
  }
}

TEST(FilePrivacy, NoEntryMayLetEveryoneUsersOrAuthenticatedUsersReadOrWrite) {
  const struct {
    const char* what;
    const char* entries;  // after the owner's own entry
    std::string problem;  // after the path; empty when private
  } cases[] = {
      {"nothing more", "", ""},
      {"Administrators", "(A;;FA;;;BA)", ""},
      {"Everyone denied", "(D;;FA;;;WD)", ""},
      {"Everyone may read attributes", "(A;;0x80;;;WD)", ""},
      {"Everyone may synchronize", "(A;;0x100000;;;WD)", ""},
      {"inherited by children only", "(A;OIIO;FR;;;WD)", ""},
      {"Guests (not a public group)", "(A;;FR;;;BG)", ""},
      {"Everyone may read", "(A;;FR;;;WD)",
       std::string(": open to Everyone (its access control list lets them read or write it)") +
           kFix + " /remove *S-1-1-0"},
      {"Everyone may read the data", "(A;;0x1;;;WD)", ": open to Everyone"},
      {"Everyone may append", "(A;;0x4;;;WD)", ": open to Everyone"},
      {"Everyone generic all", "(A;;GA;;;WD)", ": open to Everyone"},
      {"Users may write", "(A;;FW;;;BU)",
       std::string(": open to Users (its access control list lets them read or write it)") + kFix +
           " /remove *S-1-5-32-545"},
      {"Users may change the list", "(A;;0x40000;;;BU)", ": open to Users"},
      {"Users may take the file", "(A;;0x80000;;;BU)", ": open to Users"},
      {"Authenticated Users may read", "(A;;FR;;;AU)",
       std::string(": open to Authenticated Users (its access control list lets them read or "
                   "write it)") +
           kFix + " /remove *S-1-5-11"},
      {"inherited from the folder", "(A;ID;FR;;;AU)", ": open to Authenticated Users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = problemOf(std::string("O:MED:P(A;;FA;;;ME)") + c.entries);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.substr(0, std::string(kPath).size() + c.problem.size()), kPath + c.problem);
    }
  }
}

TEST(FilePrivacy, ANullListIsRefusedAndAnEmptyOneIsNot) {
  // A null list, as GetSecurityInfo hands it out (Wine's SDDL reader makes an empty
  // one of NO_ACCESS_CONTROL, so it is built here).
  SECURITY_DESCRIPTOR open{};
  ASSERT_NE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
  ASSERT_NE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE), 0);
  PSID user = nullptr;
  ASSERT_NE(ConvertStringSidToSidW(test::wide(kUser).c_str(), &user), 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(&open, &present, &dacl, &defaulted);
  EXPECT_EQ(
      privacyProblem(kPath, user, dacl, user),
      std::string(kPath) + ": has no access control list, so anyone may read or write it" + kFix);
  LocalFree(user);
  // An empty list lets no one in but the owner, who may always change it.
  EXPECT_EQ(problemOf("O:MED:"), "");
}

}  // namespace
}  // namespace kp::platform::com
