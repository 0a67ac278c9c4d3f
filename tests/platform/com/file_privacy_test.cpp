// The privacy rule on security descriptors made in memory: Wine keeps no access
// control list of a file beyond what its Unix mode says, so the lists a Windows
// file system can hold are judged here directly; so are the list a private file is
// made with and the accounts a list lets in besides the user.
#include "platform/com/file_privacy.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/com/test_files.h"

namespace kp::platform::com {
namespace {

// The account that every test here treats as the current user. The helpers put this text in place
// of ME and sddlOf turns it back into ME, so a case can be read without the long SID.
constexpr const char* kUser = "S-1-5-21-1-2-3-1000";
// The path that refusals are expected to begin with. The owner and the list are handed over beside
// it, and no test here creates such a file.
constexpr const char* kPath = "C:\\kp\\kpsecurity.toml";

// The judgement of a descriptor written in SDDL, where ME stands for kUser.
std::string problemOf(std::string sddl) {
  // "O:MED:P" is read as O:ME followed by D:P, so it becomes "O:S-1-5-21-1-2-3-1000D:P". The loop
  // ends because kUser itself holds no "ME". ME is also SDDL's alias for the medium integrity
  // level, which therefore cannot be written in these cases.
  for (std::size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, kUser);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          test::wide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    // The helper returns a string and cannot assert, so a typing error in a case comes back as
    // text that matches no expected problem and shows the SDDL at fault.
    return "bad SDDL " + sddl;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  // Both calls give out pointers into descriptor rather than copies, so it may be freed only after
  // privacyProblem has returned. Without an O: part, owner stays null, which is the "none" case of
  // the owner test.
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  PSID user = nullptr;
  ConvertStringSidToSidW(test::wide(kUser).c_str(), &user);
  // A descriptor with no list at all is judged in the same way as one whose list is null.
  std::string problem = privacyProblem(kPath, owner, present ? dacl : nullptr, user);
  LocalFree(user);
  LocalFree(descriptor);
  return problem;
}

// The advice that follows the reason in a refusal. %USERNAME% is meant literally, for the user's
// shell to expand. Where an entry lets the wrong account in, the tests expect " /remove *" and its
// SID after this text; a null list has no entry to remove and gets the text alone.
constexpr const char* kFix =
    "; make it private to its owner, e.g. icacls \"C:\\kp\\kpsecurity.toml\" /inheritance:r "
    "/grant:r \"%USERNAME%:F\"";

TEST(FilePrivacy, OnlyTheOwnerAdministratorsAndSystemMayHoldTheFile) {
  // The list is the same in substance throughout, so the owner decides each result. Only the start
  // of a refusal is compared, which lets the last two cases stop after the SID in brackets, while
  // the case before them spells out the advice as well. The last one has no O: part and so no
  // owner.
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
    // A private file needs the exact comparison. Cut to the length of the path plus an empty text,
    // any refusal that begins with the path would match.
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      // When the problem is shorter than the expected text, substr returns what there is, so an
      // empty problem shows up as a mismatch and does not throw.
      EXPECT_EQ(problem.substr(0, std::string(kPath).size() + c.problem.size()), kPath + c.problem);
    }
  }
}

TEST(FilePrivacy, NoEntryMayLetEveryoneUsersOrAuthenticatedUsersReadOrWrite) {
  // Reading attributes and synchronizing reveal or change no content, so they pass. Changing the
  // list or taking ownership counts as open, because either right lets its holder grant itself the
  // others. An entry marked OIIO applies to children and not to the object that carries it,
  // whereas one marked ID was inherited but applies in full.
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
      {"Everyone may read", "(A;;FR;;;WD)",
       std::string(": open to Everyone (its access control list lets them read or write it, and "
                   "only a user account, a service account, SYSTEM or Administrators may)") +
           kFix + " /remove *S-1-1-0"},
      {"Everyone may read the data", "(A;;0x1;;;WD)", ": open to Everyone"},
      {"Everyone may append", "(A;;0x4;;;WD)", ": open to Everyone"},
      {"Everyone generic all", "(A;;GA;;;WD)", ": open to Everyone"},
      {"Users may write", "(A;;FW;;;BU)",
       std::string(": open to Users (its access control list lets them read or write it, and only "
                   "a user account, a service account, SYSTEM or Administrators may)") +
           kFix + " /remove *S-1-5-32-545"},
      {"Users may change the list", "(A;;0x40000;;;BU)", ": open to Users"},
      {"Users may take the file", "(A;;0x80000;;;BU)", ": open to Users"},
      {"Authenticated Users may read", "(A;;FR;;;AU)",
       std::string(": open to Authenticated Users (its access control list lets them read or "
                   "write it, and only a user account, a service account, SYSTEM or "
                   "Administrators may)") +
           kFix + " /remove *S-1-5-11"},
      {"inherited from the folder", "(A;ID;FR;;;AU)", ": open to Authenticated Users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The owner and the first entry are acceptable by themselves, as the case "nothing more"
    // shows, so a refusal can come only from the entry under test.
    const std::string problem = problemOf(std::string("O:MED:P(A;;FA;;;ME)") + c.entries);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.substr(0, std::string(kPath).size() + c.problem.size()), kPath + c.problem);
    }
  }
}

// Who may read a private file is decided by the kind of account: every group and
// well-known SID but Administrators is refused, whatever it is called.
TEST(FilePrivacy, OnlyUserServiceAndSystemAccountsAndAdministratorsMayReadTheFile) {
  // The near misses matter most when the rule is changed. Under the same S-1-5-21-1-2-3 prefix,
  // 500 and 1001 are accepted but 501, 513 and 514 are refused, and 1001 is refused again once the
  // SID has one more part. Likewise S-1-5-80 with a service's five numbers is accepted, but
  // S-1-5-80-0, which means all services, is not.
  const struct {
    const char* reader;  // SDDL: an alias or a SID
    const char* shown;   // the name in the refusal; empty when accepted
  } cases[] = {
      {"S-1-5-21-1-2-3-1001", ""},  // another user (a managed service account looks so too)
      {"S-1-5-21-1-2-3-500", ""},   // the built-in Administrator
      {"S-1-12-1-1-2-3-4", ""},     // an account of a directory in the cloud
      {"SY", ""},
      {"LS", ""},
      {"NS", ""},
      {"BA", ""},
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", ""},  // NT SERVICE\x
      {"IU", "INTERACTIVE"},
      {"NU", "NETWORK"},
      {"BG", "Guests"},
      {"AN", "ANONYMOUS LOGON"},
      {"CO", "CREATOR OWNER"},
      {"CG", "CREATOR GROUP"},
      {"PS", "SELF"},
      {"S-1-5-1", "DIALUP"},
      {"S-1-5-3", "BATCH"},
      {"S-1-5-6", "SERVICE"},
      {"S-1-5-13", "TERMINAL SERVER USER"},
      {"S-1-5-14", "REMOTE INTERACTIVE LOGON"},
      {"S-1-5-15", "This Organization"},
      {"S-1-5-113", "Local account"},
      {"S-1-2-0", "LOCAL"},
      {"S-1-5-80-0", "ALL SERVICES"},
      {"S-1-5-5-0-12345", "S-1-5-5-0-12345"},  // one logon session
      {"AC", "ALL APPLICATION PACKAGES"},
      {"PU", "Power Users"},
      {"RD", "Remote Desktop Users"},
      {"BO", "Backup Operators"},
      {"S-1-5-21-1-2-3-513", "S-1-5-21-1-2-3-513"},  // Domain Users
      {"S-1-5-21-1-2-3-514", "S-1-5-21-1-2-3-514"},  // Domain Guests
      {"S-1-5-21-1-2-3-501", "S-1-5-21-1-2-3-501"},  // Guest
      {"S-1-5-21-1-2-3-4-1001", "S-1-5-21-1-2-3-4-1001"},
      {"S-1-1-0", "Everyone"},
      {"S-1-16-12288", "S-1-16-12288"},  // an integrity level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    // The reader gets read access only, which is already enough for a refusal.
    const std::string problem =
        problemOf(std::string("O:MED:P(A;;FA;;;ME)(A;;FR;;;") + c.reader + ")");
    if (std::string(c.shown).empty()) {
      EXPECT_EQ(problem, "");
      continue;
    }
    PSID sid = nullptr;
    // The round trip through a binary SID turns an alias into the number form that the message has
    // to contain: "BG" becomes S-1-5-32-546. A SID written out in the case comes back as it was.
    ASSERT_NE(ConvertStringSidToSidW(test::wide(c.reader).c_str(), &sid), 0);
    wchar_t* text = nullptr;
    ASSERT_NE(ConvertSidToStringSidW(sid, &text), 0);
    const std::string sidText = test::narrow(text);
    LocalFree(text);
    LocalFree(sid);
    // The system's own name where it has one, Wine's names not being Windows' in
    // every case; the SID to remove, always.
    const std::string open = std::string(kPath) + ": open to ";
    // The " (" after the name marks its end. Without it, a longer name with the same beginning,
    // such as NETWORK SERVICE for NETWORK, would pass as well.
    EXPECT_TRUE(problem.starts_with(open + c.shown + " (") ||
                problem.starts_with(open + sidText + " ("))
        << problem;
    EXPECT_NE(problem.find(" (its access control list lets them read or write it, and only a "
                           "user account, a service account, SYSTEM or Administrators may)"),
              std::string::npos)
        << problem;
    // Nothing may follow the SID, so that the command can be copied up to the end of the message.
    // The star tells icacls that a SID follows and not a name, which keeps the command independent
    // of the system's language.
    EXPECT_TRUE(problem.ends_with(std::string(kFix) + " /remove *" + sidText)) << problem;
  }
}

TEST(FilePrivacy, ANullListIsRefusedAndAnEmptyOneIsNot) {
  // A null list, as GetSecurityInfo hands it out (Wine's SDDL reader makes an empty
  // one of NO_ACCESS_CONTROL, so it is built here).
  SECURITY_DESCRIPTOR open{};
  ASSERT_NE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
  // TRUE with a null pointer says that a list is present and is null, which Windows takes as full
  // access for everyone. FALSE would say that the descriptor has no list.
  ASSERT_NE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE), 0);
  PSID user = nullptr;
  ASSERT_NE(ConvertStringSidToSidW(test::wide(kUser).c_str(), &user), 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(&open, &present, &dacl, &defaulted);
  // The user is passed as the owner too, so the ownership rule is met and only the missing list
  // can cause the refusal. The message is compared in full here.
  EXPECT_EQ(
      privacyProblem(kPath, user, dacl, user),
      std::string(kPath) + ": has no access control list, so anyone may read or write it" + kFix);
  LocalFree(user);
  // An empty list lets no one in but the owner, who may always change it.
  EXPECT_EQ(problemOf("O:MED:"), "");
}

// A SID of its SDDL text ("S-1-..." or an alias such as "NS").
SidBytes sidFrom(const std::string& text) {
  PSID sid = nullptr;
  // Text that is no SID gives empty bytes instead of a failure, so a mistyped SID shows up only in
  // the checks of the caller.
  if (ConvertStringSidToSidW(test::wide(text).c_str(), &sid) == 0) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  // The bytes are copied out before LocalFree, so the result does not depend on the buffer that
  // the system allocated.
  SidBytes out(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

std::string sddlOf(const SecurityDescriptor& descriptor) {
  wchar_t* text = nullptr;
  // Only the access list is asked for, so the expected texts begin with D: and say nothing about
  // an owner.
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) == 0) {
    return "unreadable";
  }
  std::string out = test::narrow(text);
  LocalFree(text);
  // This undoes the replacement made by the other helpers. It matches plain text, so a SID that
  // merely begins with kUser, such as one ending in 10001, would be altered too; the 1001 used in
  // the cases is not.
  for (std::size_t at; (at = out.find(kUser)) != std::string::npos;) {
    out.replace(at, std::string(kUser).size(), "ME");
  }
  return out;
}

TEST(FilePrivacy, APrivateFileIsMadeForItsUserSystemAndEachReaderOnly) {
  const SidBytes user = sidFrom(kUser);
  // The expected SDDL fixes the order as well as the rights: SYSTEM, the user, the readers as
  // given, then Everyone for a readable file. Readers get FR and never FA. The user or SYSTEM
  // named as a reader adds no second entry, since FA already includes reading.
  const struct {
    const char* what;
    std::vector<const char*> readers;
    bool everyoneReads;
    const char* sddl;
    const char* problem;  // after the path; empty when private
  } cases[] = {
      {"no reader", {}, false, "D:P(A;;FA;;;SY)(A;;FA;;;ME)", ""},
      {"a service account and Administrators",
       {"NS", "BA"},
       false,
       "D:P(A;;FA;;;SY)(A;;FA;;;ME)(A;;FR;;;NS)(A;;FR;;;BA)",
       ""},
      {"another user",
       {"S-1-5-21-1-2-3-1001"},
       false,
       "D:P(A;;FA;;;SY)(A;;FA;;;ME)(A;;FR;;;S-1-5-21-1-2-3-1001)",
       ""},
      {"the user and SYSTEM hold every right already",
       {kUser, "SY"},
       false,
       "D:P(A;;FA;;;SY)(A;;FA;;;ME)",
       ""},
      {"a readable file",
       {},
       true,
       "D:P(A;;FA;;;SY)(A;;FA;;;ME)(A;;FR;;;WD)",
       ": open to Everyone"},
      // A reader the rule refuses: the tool asks the rule before it writes.
      {"Users as a reader",
       {"BU"},
       false,
       "D:P(A;;FA;;;SY)(A;;FA;;;ME)(A;;FR;;;BU)",
       ": open to Users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // readers holds pointers to the bytes kept in owned. Filling owned completely first means that
    // its growth cannot move anything already pointed to, and it has to live until the descriptor
    // has been made.
    std::vector<SidBytes> owned;
    std::vector<PSID> readers;
    for (const char* r : c.readers) owned.push_back(sidFrom(r));
    for (const SidBytes& r : owned) readers.push_back(sidOf(r));
    const SecurityDescriptor descriptor =
        privateFileDescriptor(sidOf(user), readers, c.everyoneReads);
    EXPECT_EQ(sddlOf(descriptor), c.sddl);
    // The user is passed as the owner because only the list that was made is being judged.
    const std::string problem = privacyProblem(kPath, sidOf(user), listOf(descriptor), sidOf(user));
    // An empty problem makes both sides empty here, and an unexpected refusal is cut down to the
    // bare path, which matches too. This comparison therefore checks only the wording.
    EXPECT_EQ(
        problem.substr(
            0, problem.empty() ? 0 : std::string(kPath).size() + std::string(c.problem).size()),
        problem.empty() ? "" : kPath + std::string(c.problem))
        << problem;
    // Catches the two mistakes that the comparison above lets through: a refusal where none was
    // expected, and none where one was.
    EXPECT_EQ(problem.empty(), std::string(c.problem).empty()) << problem;
  }
}

// The accounts a descriptor written in SDDL lets in besides ME, one line each.
std::vector<std::string> othersOf(std::string sddl) {
  for (std::size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, kUser);
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(test::wide(sddl).c_str(),
                                                           SDDL_REVISION_1, &raw, nullptr) == 0) {
    return {"bad SDDL " + sddl};
  }
  const SecurityDescriptor descriptor(raw);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // owner points into the descriptor, which has to stay alive until otherAccess has used it.
  GetSecurityDescriptorOwner(raw, &owner, &defaulted);
  const SidBytes user = sidFrom(kUser);
  std::vector<std::string> lines;
  for (const OtherAccess& a : otherAccess(owner, listOf(descriptor), sidOf(user))) {
    // The account already carries its SID in brackets, or is the bare SID when no name is known.
    // The parts join into lines such as "S-1-5-21-1-2-3-1001 may write it".
    lines.push_back(a.account + " " + a.what());
  }
  return lines;
}

TEST(FilePrivacy, EveryOtherAccountThatMayReadOrWriteIsNamed) {
  using Lines = std::vector<std::string>;
  // Unlike the privacy rule, this list also names accounts that are acceptable, such as SYSTEM and
  // Administrators. An account that both owns the file and has an entry gets a single line.
  // Entries count in order: with 0x1 denied first, a later grant of 0x3 leaves 0x2, so the account
  // may write but not read. If what remains neither reads, writes nor changes the list, the
  // account is not mentioned.
  const struct {
    const char* what;
    const char* sddl;
    Lines lines;
  } cases[] = {
      {"the user alone", "O:MED:P(A;;FA;;;ME)", {}},
      {"as keygen makes it",
       "O:MED:P(A;;FA;;;SY)(A;;FA;;;ME)",
       {"NT AUTHORITY\\SYSTEM (S-1-5-18) may read and write it and change its access list"}},
      {"a reader",
       "O:MED:P(A;;FA;;;ME)(A;;FR;;;NS)",
       {"NT AUTHORITY\\NETWORK SERVICE (S-1-5-20) may read it"}},
      {"an unknown account may write",
       "O:MED:P(A;;FA;;;ME)(A;;FW;;;S-1-5-21-1-2-3-1001)",
       {"S-1-5-21-1-2-3-1001 may write it"}},
      {"Administrators own it",
       "O:BAD:P(A;;FA;;;ME)",
       {"BUILTIN\\Administrators (S-1-5-32-544) owns it (so may change its access list)"}},
      {"the owner also reads",
       "O:BAD:P(A;;FA;;;ME)(A;;FR;;;BA)",
       {"BUILTIN\\Administrators (S-1-5-32-544) owns it (so may change its access list), may "
        "read it"}},
      {"Everyone may read (Wine's 0644)",
       "O:MED:(A;;FA;;;SY)(A;;FA;;;ME)(A;;0x1200a9;;;WD)",
       {"NT AUTHORITY\\SYSTEM (S-1-5-18) may read and write it and change its access list",
        "Everyone (S-1-1-0) may read it"}},
      {"may change the list only",
       "O:MED:P(A;;FA;;;ME)(A;;0x40000;;;BU)",
       {"BUILTIN\\Users (S-1-5-32-545) may change its access list"}},
      {"generic rights",
       "O:MED:P(A;;FA;;;ME)(A;;GA;;;NS)",
       {"NT AUTHORITY\\NETWORK SERVICE (S-1-5-20) may read and write it and change its access "
        "list"}},
      {"denied before allowed", "O:MED:P(D;;FR;;;NS)(A;;FA;;;ME)(A;;FR;;;NS)", {}},
      {"read denied, write allowed",
       "O:MED:P(D;;0x1;;;NS)(A;;FA;;;ME)(A;;0x3;;;NS)",
       {"NT AUTHORITY\\NETWORK SERVICE (S-1-5-20) may write it"}},
      {"nothing that reads or writes", "O:MED:P(A;;FA;;;ME)(A;;0x100080;;;WD)", {}},
      {"inherited by children only", "O:MED:P(A;;FA;;;ME)(A;OIIO;FR;;;WD)", {}},
      {"inherited from the folder",
       "O:MED:P(A;;FA;;;ME)(A;ID;FR;;;AU)",
       {"NT AUTHORITY\\Authenticated Users (S-1-5-11) may read it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The vectors are compared whole, so an extra line or a different order fails as well.
    EXPECT_EQ(othersOf(c.sddl), c.lines);
  }
  // No list at all lets anyone in.
  SECURITY_DESCRIPTOR open{};
  ASSERT_NE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
  const SidBytes user = sidFrom(kUser);
  const std::vector<OtherAccess> anyone = otherAccess(sidOf(user), nullptr, sidOf(user));
  // Stops the test before anyone[0] is read from an empty vector. A null list has no entries to go
  // through, yet it must still yield one line for Everyone.
  ASSERT_EQ(anyone.size(), 1u);
  EXPECT_EQ(anyone[0].account + " " + anyone[0].what(),
            "Everyone (S-1-1-0) may read and write it and change its access list");
}

TEST(FilePrivacy, AccountsAreFoundByNameAndAnUnknownNameIsAClearError) {
  // The SIDs are compared byte for byte, once for a name without its authority and once with it.
  EXPECT_EQ(accountSid("NETWORK SERVICE"), sidFrom("NS"));
  EXPECT_EQ(accountSid("NT AUTHORITY\\SYSTEM"), sidFrom("SY"));
  // A known SID gives authority and name; one that no account has falls back to its number form.
  // The temporary SID bytes live until the end of the whole expression, so the pointer from sidOf
  // stays valid during the call.
  EXPECT_EQ(accountName(sidOf(sidFrom("BA"))), "BUILTIN\\Administrators");
  EXPECT_EQ(accountName(sidOf(sidFrom("S-1-5-21-1-2-3-1001"))), "S-1-5-21-1-2-3-1001");
  // The empty name must be refused like an unknown one, with the quotes in the message showing
  // that nothing stood between them.
  for (const char* name : {"no-such-account-kp", ""}) {
    SCOPED_TRACE(name);
    try {
      accountSid(name);
      // Reached only when accountSid returns. The try block is written out because the text of the
      // error is checked too, not just its type.
      ADD_FAILURE() << "found";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("no account named \"") + name + "\"");
    }
  }
}

}  // namespace
}  // namespace kp::platform::com
