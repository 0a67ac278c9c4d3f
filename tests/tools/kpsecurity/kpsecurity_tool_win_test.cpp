// End-to-end runs of kpsecurity.exe under Wine: the cases of the Linux build's
// tool test that hold everywhere (the tables in kpsecurity_cases.h), and what is
// Windows' own: keygen's file as the component's reader accepts it, readers
// granted by account, check naming every other account the file lets in, paths
// beyond ASCII on the command line, and bytes through the standard streams
// unchanged. (Wine keeps a file's list as its Unix mode, so the list keygen builds
// is checked in memory in file_privacy_test.cpp.)
#include "platform/com/win_sdk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "security/settings.h"
#include "support/com/test_files.h"
#include "support/settings_keys.h"
#include "tools/kpsecurity/kpsecurity_cases.h"

namespace kp::test {
namespace {

namespace cases = kpsecurity_cases;

// What one run of the tool left behind. The status starts at 0xffffffff, a value no test expects,
// so a process that never started cannot pass for one that exited with 0, 1 or 2.
struct ToolRun {
  DWORD status = 0xffffffff;
  std::string out;
  std::string err;
};

// Reads in binary mode, so line ends and control bytes reach the comparisons as the tool wrote
// them. A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary for the same reason as slurp. The stream closes when the function returns, so the content
// is complete before a child process opens the file.
void spit(const std::string& path, const std::string& content) {
  std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary);
  out << content;
}

// One argument as the C run-time splits a command line: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote, n
    // of them become 2n+1, the last one escaping the quote; before anything else they stay n. So
    // a\"b gives a\\\"b, while C:\dir keeps its single backslash.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

HANDLE inheritable(const std::string& path, bool write) {
  // The TRUE marks the handle as inheritable. Without it CreateProcessW would not pass the handle
  // on, and the child's standard stream would refer to nothing.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A started kpsecurity.exe whose standard streams are files of a folder of its own.
class Started {
 public:
  // The folder must exist already and belong to this run alone, since the names in, out and err
  // are fixed. Streams are files rather than pipes, so a child can write any amount before someone
  // reads it, and many children can run before the first wait.
  Started(const std::vector<std::string>& args, const std::string& input, const std::string& dir)
      : dir_(dir) {
    spit(dir + "\\in", input);
    // CreateProcessW gets no separate application name below, so it takes the program from the
    // first word of this line. The quotes keep a path with spaces in one piece.
    std::wstring command = quoted(KPSECURITY_EXE);
    for (const std::string& a : args) command += L" " + quoted(wide(a));
    const HANDLE in = inheritable(dir + "\\in", false);
    const HANDLE out = inheritable(dir + "\\out", true);
    const HANDLE err = inheritable(dir + "\\err", true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // CreateProcessW may write into the command line, hence the mutable buffer from data(). The
    // TRUE turns on handle inheritance, which STARTF_USESTDHANDLES needs. The null environment
    // gives the child a copy of this process's own, which the KP_SECURITY_SETTINGS case relies on.
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process_) != 0;
    // The child holds its own copies by now. Closing these at once keeps a Started created later
    // from inheriting the streams of this one, and leaves the files to the child alone.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // Only releases the handles: it neither waits for the process nor ends it. A caller that needs
  // the process finished must call wait first.
  ~Started() {
    if (started_) {
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  // Output is read only after the process has ended, when the files hold all it wrote. If the
  // start failed, the result keeps its default status and empty texts.
  ToolRun wait() {
    ToolRun r;
    if (!started_) return r;
    WaitForSingleObject(process_.hProcess, INFINITE);
    GetExitCodeProcess(process_.hProcess, &r.status);
    r.out = slurp(dir_ + "\\out");
    r.err = slurp(dir_ + "\\err");
    return r;
  }

 private:
  std::string dir_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// GoogleTest builds a new fixture for each test, so the folder, the run counter and the settings
// file are never shared between tests.
class KpSecurityExe : public ::testing::Test {
 protected:
  ToolRun kpsecurity(const std::vector<std::string>& args, const std::string& input = "") {
    // A new folder per call (run0, run1 and so on) keeps the streams of an earlier run from being
    // overwritten by a later one in the same test.
    const std::string dir = dir_.path() + "\\run" + std::to_string(runs_++);
    std::filesystem::create_directory(std::filesystem::path(wide(dir)));
    return Started(args, input, dir).wait();
  }
  std::string path(const std::string& name) const { return dir_.path() + "\\" + name; }

  // A settings file made by the tool itself, for the cipher cases.
  std::string settingsFile() {
    const std::string file = path("kpsecurity.toml");
    // The file is made on the first call and reused after that. Encrypting and decrypting must see
    // the same keys, so a second call must not generate new ones.
    if (GetFileAttributesW(wide(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
      // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
      // and cannot stand in a function that returns a string.
      EXPECT_EQ(kpsecurity({"keygen", "--out", file}).status, 0u);
    }
    return file;
  }

  TempFolder dir_;
  int runs_ = 0;
};

// What check adds for a file keygen made: under Wine, Unix mode 0600 shows SYSTEM
// beside the owner.
std::string systemLine(const std::string& path) {
  return path +
         ": also NT AUTHORITY\\SYSTEM (S-1-5-18) may read and write it and change its access "
         "list\n";
}

void expectNoKeyIn(const ToolRun& r, const std::string& toml) {
  for (const auto& k : keyHexOf(toml)) {
    // Looking for the first 16 digits of a key, not the whole of it, also catches a message that
    // prints a shortened key. Both streams are searched.
    EXPECT_EQ(r.out.find(k.substr(0, 16)), std::string::npos);
    EXPECT_EQ(r.err.find(k.substr(0, 16)), std::string::npos);
  }
}

TEST_F(KpSecurityExe, KeygenMakesAFileTheComponentAcceptsAndOverwritesOnlyWhenForced) {
  const std::string file = path("made.toml");
  const ToolRun made = kpsecurity({"keygen", "--out", file});
  ASSERT_EQ(made.status, 0u) << made.err;
  EXPECT_EQ(made.err,
            "kpsecurity: wrote new settings to " + file + " (its owner and SYSTEM only)\n");
  const std::string first = slurp(file);
  // Shows that keyHexOf finds the keys in this file; with an empty result expectNoKeyIn would loop
  // over nothing and pass without testing anything.
  EXPECT_EQ(keyHexOf(first).size(), 4u);
  expectNoKeyIn(made, first);
  // The component's own reader takes it.
  EXPECT_NO_THROW(security::loadSettingsFile(file));

  const ToolRun refused = kpsecurity({"keygen", "--out", file});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(refused.err, cases::existsLine(file));
  // The refusal has to leave the file byte for byte as it was, not merely present.
  EXPECT_EQ(slurp(file), first);

  const ToolRun forced = kpsecurity({"keygen", "--out", file, "--force"});
  EXPECT_EQ(forced.status, 0u) << forced.err;
  EXPECT_NE(slurp(file), first);
  EXPECT_NO_THROW(security::loadSettingsFile(file));

  const ToolRun checked = kpsecurity({"check", "--settings", file});
  EXPECT_EQ(checked.status, 0u) << checked.out;
  EXPECT_EQ(checked.out, file + ": valid\n" + systemLine(file));
  // The file is read again here because the forced run replaced its content; the keys in first are
  // no longer the ones check has seen.
  expectNoKeyIn(checked, slurp(file));
}

// keygen's warning for a reader that would refuse the file for its owner.
std::string refusedBy(const std::string& account) {
  // The word FILE stays in the text as a placeholder. The grant test replaces it with the row's
  // path, together with the one in the success message.
  return "kpsecurity: warning: a component running as " + account +
         " would refuse the file: it takes only a file owned by its own account, "
         "Administrators or SYSTEM; run keygen as an administrator, or give the file to "
         "Administrators: icacls \"FILE\" /setowner *S-1-5-32-544\n";
}

// This user's account, as LookupAccountSidW names it.
std::string thisUser() {
  wchar_t name[256];
  DWORD size = 256;
  GetUserNameW(name, &size);
  wchar_t domain[256];
  DWORD domainSize = 256;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  SID_NAME_USE use{};
  // The call fills in the SID, its size and the kind of account as well, but only the domain is
  // used: it goes before the user name, giving the DOMAIN\name form that keygen prints.
  LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use);
  return narrow(domain) + "\\" + narrow(name);
}

// keygen's refusal of --grant name, which the system calls account.
std::string refusedGroup(const std::string& name, const std::string& account) {
  // The two names can differ: name is repeated as typed, account is the full form. For Users the
  // text starts "--grant Users: BUILTIN\Users is a group".
  return "--grant " + name + ": " + account +
         " is a group that stands for many users, and every component refuses a file they may "
         "read (only a user account, a service account, SYSTEM or Administrators may); grant "
         "the account the component runs as\n";
}

TEST_F(KpSecurityExe, KeygenGrantsReadToNamedAccountsAndRefusesAnyOtherWithoutWriting) {
  const std::string user = thisUser();
  // Each row holds the --grant names in order, the exit status and the exact error output. Rows
  // with status 0 can still carry warnings, one per granted account that would refuse the file, in
  // the order of the grants. Two rows put a good account before a bad one, to show that a valid
  // first name does not get a file written.
  const struct {
    const char* what;
    std::vector<std::string> grants;
    DWORD status;
    std::string err;  // after "kpsecurity: "; FILE stands for the file
  } rows[] = {
      // Under Wine the file belongs to this user, whom no other account trusts.
      {"a service account",
       {"NETWORK SERVICE"},
       0,
       "wrote new settings to FILE (its owner and SYSTEM; read for NT AUTHORITY\\NETWORK "
       "SERVICE)\n" +
           refusedBy("NT AUTHORITY\\NETWORK SERVICE")},
      {"two accounts",
       {"NETWORK SERVICE", "LOCAL SERVICE"},
       0,
       "wrote new settings to FILE (its owner and SYSTEM; read for NT AUTHORITY\\NETWORK "
       "SERVICE, NT AUTHORITY\\LOCAL SERVICE)\n" +
           refusedBy("NT AUTHORITY\\NETWORK SERVICE") + refusedBy("NT AUTHORITY\\LOCAL SERVICE")},
      // This user trusts the file it owns; SYSTEM may read it already, but a
      // component running as SYSTEM trusts only SYSTEM or Administrators as owner.
      {"this user",
       {user},
       0,
       "wrote new settings to FILE (its owner and SYSTEM; read for " + user + ")\n"},
      {"SYSTEM",
       {"SYSTEM"},
       0,
       "wrote new settings to FILE (its owner and SYSTEM; read for NT AUTHORITY\\SYSTEM)\n" +
           refusedBy("NT AUTHORITY\\SYSTEM")},
      {"an unknown account",
       {"no-such-account-kp"},
       1,
       "--grant no-such-account-kp: no account named \"no-such-account-kp\"\n"},
      {"one unknown among known ones",
       {"NETWORK SERVICE", "no-such-account-kp"},
       1,
       "--grant no-such-account-kp: no account named \"no-such-account-kp\"\n"},
      {"Everyone", {"Everyone"}, 1, refusedGroup("Everyone", "Everyone")},
      {"Users", {"Users"}, 1, refusedGroup("Users", "BUILTIN\\Users")},
      {"Authenticated Users",
       {"Authenticated Users"},
       1,
       refusedGroup("Authenticated Users", "NT AUTHORITY\\Authenticated Users")},
      {"INTERACTIVE", {"INTERACTIVE"}, 1, refusedGroup("INTERACTIVE", "NT AUTHORITY\\INTERACTIVE")},
      {"NETWORK", {"NETWORK"}, 1, refusedGroup("NETWORK", "NT AUTHORITY\\NETWORK")},
      {"Guests", {"Guests"}, 1, refusedGroup("Guests", "BUILTIN\\Guests")},
      {"ANONYMOUS LOGON",
       {"ANONYMOUS LOGON"},
       1,
       refusedGroup("ANONYMOUS LOGON", "NT AUTHORITY\\ANONYMOUS LOGON")},
      {"CREATOR OWNER", {"CREATOR OWNER"}, 1, refusedGroup("CREATOR OWNER", "CREATOR OWNER")},
      {"a group after an account",
       {"NETWORK SERVICE", "INTERACTIVE"},
       1,
       refusedGroup("INTERACTIVE", "NT AUTHORITY\\INTERACTIVE")},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new file name for each row, so that the test for existence below sees what this row did
    // and not the file of an earlier one.
    const std::string file = path("granted" + std::to_string(n++) + ".toml");
    std::vector<std::string> args = {"keygen", "--out", file};
    for (const std::string& g : row.grants) {
      args.push_back("--grant");
      args.push_back(g);
    }
    const ToolRun r = kpsecurity(args);
    EXPECT_EQ(r.status, row.status);
    std::string err = "kpsecurity: " + row.err;
    // Replaces every FILE, searching from the front again each time. The NETWORK SERVICE row has
    // two, one in the success line and one in the icacls advice; the row with two accounts has
    // three. The loop ends only if the path itself does not contain FILE.
    for (std::size_t at; (at = err.find("FILE")) != std::string::npos;) err.replace(at, 4, file);
    EXPECT_EQ(r.err, err);
    const bool exists = GetFileAttributesW(wide(file).c_str()) != INVALID_FILE_ATTRIBUTES;
    // Ties the file to the status both ways: success must leave one, and a refusal must leave none
    // at all, not even an empty or partial one.
    EXPECT_EQ(exists, row.status == 0);
    if (exists) {
      EXPECT_NO_THROW(security::loadSettingsFile(file));
      // An account that was granted read access on purpose is no problem to check, so the status
      // stays 0.
      EXPECT_EQ(kpsecurity({"check", "--settings", file}).status, 0u);
    }
  }
  // A refused grant leaves a file that is there as it was, even with --force.
  const std::string file = path("kept.toml");
  ASSERT_EQ(kpsecurity({"keygen", "--out", file}).status, 0u);
  const std::string before = slurp(file);
  EXPECT_EQ(kpsecurity({"keygen", "--out", file, "--force", "--grant", "Everyone"}).status, 1u);
  EXPECT_EQ(slurp(file), before);
}

TEST_F(KpSecurityExe, CheckPrintsOneLinePerProblemAndWhoElseMayReadTheFile) {
  const std::string toml = cases::brokenToml();
  const std::string file = path("broken.toml");
  platform::writePrivateFile(file, toml);
  const ToolRun r = kpsecurity({"check", "--settings", file});
  EXPECT_EQ(r.status, 1u);
  // The whole output is compared, so an extra, missing or reordered problem line fails. The line
  // about SYSTEM comes after the problems.
  EXPECT_EQ(r.out, cases::kBrokenLines + systemLine(file));
  expectNoKeyIn(r, toml);

  // Under Wine a readable file is one whose Unix mode lets others read it.
  platform::writeFileAtomically(file, toml, platform::FileAccess::Readable);
  const ToolRun open = kpsecurity({"check", "--settings", file});
  EXPECT_EQ(open.status, 1u);
  // The content is the same broken text as before, yet none of kBrokenLines is expected: for a
  // file open to Everyone, check reports the access and not the errors inside. Everyone appears
  // twice, first as the problem with its remedy, then in the list of accounts let in.
  EXPECT_EQ(open.out, file +
                          ": open to Everyone (its access control list lets them read or write "
                          "it, and only a user account, a service account, SYSTEM or "
                          "Administrators may); make it private to its owner, e.g. icacls \"" +
                          file + "\" /inheritance:r /grant:r \"%USERNAME%:F\" /remove *S-1-1-0\n" +
                          systemLine(file) + file + ": also Everyone (S-1-1-0) may read it\n");
}

TEST_F(KpSecurityExe, CipherOperationsRoundTripInBytesAndHex) {
  const std::string file = settingsFile();
  for (const cases::RoundTrip& c : cases::roundTrips()) {
    // The trace gives the length rather than the input itself, which tells the rows apart without
    // printing raw bytes.
    SCOPED_TRACE(std::string(c.encrypt) + " of " + std::to_string(c.plain.size()) + " bytes");
    const ToolRun e = kpsecurity({c.encrypt, "--settings", file}, c.plain);
    ASSERT_EQ(e.status, 0u) << e.err;
    EXPECT_GE(e.out.size(), 40u);
    EXPECT_EQ(e.out.find('|'), std::string::npos);
    // The encrypted bytes go back in exactly as they came out, through a file on each side. A
    // stream in text mode could change line-end bytes on the way and spoil the decryption.
    const ToolRun d = kpsecurity({c.decrypt, "--settings", file}, e.out);
    EXPECT_EQ(d.status, 0u) << d.err;
    EXPECT_EQ(d.out, c.plain);
  }
  const ToolRun e = kpsecurity({"encrypt", "--settings", file, "--hex"}, cases::kHexInput);
  ASSERT_EQ(e.status, 0u) << e.err;
  // regex_match must cover the whole output, so this demands lower-case digits in pairs on a
  // single line with one newline at its end. That newline is passed on to decrypt, which has to
  // accept it.
  EXPECT_TRUE(std::regex_match(e.out, std::regex("([0-9a-f]{2})+\n")));
  const ToolRun d = kpsecurity({"decrypt", "--settings", file, "--hex"}, e.out);
  EXPECT_EQ(d.out, cases::kHexRoundTrip);

  // Without --settings, the file the component reads: here KP_SECURITY_SETTINGS.
  ASSERT_TRUE(SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", wide(file).c_str()));
  const ToolRun found = kpsecurity({"decrypt", "--hex"}, e.out);
  // Passing null deletes the variable. This comes before the result is checked, so that a failed
  // expectation cannot leave the setting behind for later tests in the same process.
  SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", nullptr);
  EXPECT_EQ(found.out, cases::kHexRoundTrip) << found.err;
}

TEST_F(KpSecurityExe, CipherErrorsAndTheByteCipherRefusals) {
  const std::string file = settingsFile();
  for (const cases::CipherError& c : cases::cipherErrors()) {
    SCOPED_TRACE(c.op);
    const ToolRun r = kpsecurity({c.op, "--settings", file}, c.input);
    EXPECT_EQ(r.status, static_cast<DWORD>(c.status));
    // A failed operation must write nothing to standard output, so a caller that reads only that
    // stream cannot take part of a result for a whole one.
    EXPECT_EQ(r.out, "");
    // A null errorPart means that the tool has to stay silent on standard error; otherwise the
    // text only has to occur somewhere in the message.
    if (c.errorPart != nullptr) {
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // Input that is not hex exits with 2, the same status as wrong usage, while a settings file that
  // does not exist, tested next, exits with 1.
  EXPECT_EQ(kpsecurity({"decrypt", "--settings", file, "--hex"}, "zz").status, 2u);
  const ToolRun missing = kpsecurity({"encrypt", "--settings", path("absent.toml")}, "1");
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.err.find(path("absent.toml") + ": no such file"), std::string::npos)
      << missing.err;
}

TEST_F(KpSecurityExe, WrongUsageExitsWithTwo) {
  // In order: no command, a command without its required --out, an unknown command, and a known
  // command with an unknown option. Status 2 separates these from the 1 of a request that was
  // understood but refused.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"keygen"}, {"nonsense"}, {"check", "--bogus"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    EXPECT_EQ(kpsecurity(args).status, 2u);
  }
}

TEST_F(KpSecurityExe, CheckRefusesDeepLargeAndNonRegularFiles) {
  const std::string deep = path("deep.toml");
  const std::string large = path("large.toml");
  platform::writePrivateFile(deep, cases::deepToml());
  platform::writePrivateFile(large, cases::largeToml());
  const std::string folder = path("folder.toml");
  std::filesystem::create_directory(std::filesystem::path(wide(folder)));
  // The two regular files also get the line about SYSTEM. The folder and the NUL device are
  // expected to give one line only, with nothing about who may access them.
  const struct {
    std::string path;
    std::string out;
  } files[] = {
      {deep, cases::kDeepLine + systemLine(deep)},
      {large, cases::largeLine(large) + systemLine(large)},
      {folder, folder + ": not a regular file\n"},
      {"NUL", "NUL: not a regular file\n"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.path);
    const ToolRun r = kpsecurity({"check", "--settings", c.path});
    EXPECT_EQ(r.status, 1u) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(KpSecurityExe, CheckAsksForARegeneratedFileWithoutAReferenceTime) {
  const std::string old = path("old.toml");
  platform::writePrivateFile(old, tomlOf(craftedSettings()));
  const ToolRun r = kpsecurity({"check", "--settings", old});
  // The request to regenerate is advice and not a failure: the status stays 0 although the output
  // has more to say than "valid".
  EXPECT_EQ(r.status, 0u) << r.out;
  EXPECT_EQ(r.out, cases::oldFileLines(old) + systemLine(old));
}

TEST_F(KpSecurityExe, StandardInputPastTheCapIsRefused) {
  const std::string file = settingsFile();
  for (const cases::CapCase& c : cases::capCases()) {
    SCOPED_TRACE(std::string(c.op) + " of " + std::to_string(c.input.size()) + " bytes");
    const ToolRun r = kpsecurity({c.op, "--settings", file, "--hex"}, c.input);
    EXPECT_EQ(r.status, static_cast<DWORD>(c.status));
    EXPECT_EQ(r.out, c.out);
    // The refusal text is expected exactly when the row's status is not 0; input within the cap
    // must produce no message.
    EXPECT_EQ(r.err, c.status == 0 ? "" : cases::kInputRefusal);
  }
}

TEST_F(KpSecurityExe, APathBeyondAsciiKeepsEveryCharacter) {
  // The ANSI argv would turn these into question marks: the tool reads the UTF-16
  // command line.
  const std::string folder = path("Schl\xc3\xbcssel \xe2\x82\xac \xce\xa9");
  std::filesystem::create_directory(std::filesystem::path(wide(folder)));
  const std::string file = folder + "\\kpsecurity.toml";
  const ToolRun made = kpsecurity({"keygen", "--out", file});
  ASSERT_EQ(made.status, 0u) << made.err;
  // The path must come back in the message as the same UTF-8 bytes that went in, the euro sign
  // still as E2 82 AC, so this covers the output side as well as the command line.
  EXPECT_EQ(made.err,
            "kpsecurity: wrote new settings to " + file + " (its owner and SYSTEM only)\n");
  EXPECT_NO_THROW(security::loadSettingsFile(file));
  const ToolRun checked = kpsecurity({"check", "--settings", file});
  EXPECT_EQ(checked.status, 0u);
  EXPECT_EQ(checked.out, file + ": valid\n" + systemLine(file));
}

TEST_F(KpSecurityExe, OfSixteenRacingKeygensExactlyOneWritesTheFile) {
  constexpr int kRacers = 16;
  const std::string file = path("raced.toml");
  // Started can be neither copied nor moved, so the vector holds pointers to them.
  std::vector<std::unique_ptr<Started>> racers;
  // All sixteen are started before the first wait. Waiting inside this loop would run them one
  // after another, and nothing would race. Each has its own folder because the stream files have
  // fixed names; only the target file is shared.
  for (int i = 0; i < kRacers; ++i) {
    const std::string dir = path("racer" + std::to_string(i));
    std::filesystem::create_directory(std::filesystem::path(wide(dir)));
    racers.push_back(
        std::make_unique<Started>(std::vector<std::string>{"keygen", "--out", file}, "", dir));
  }
  int won = 0, refused = 0;
  // Waiting in starting order does not favour the first racer: each result rests in its own files
  // until it is read, whoever won.
  for (auto& racer : racers) {
    const ToolRun r = racer->wait();
    if (r.status == 0) {
      ++won;
      EXPECT_EQ(r.err,
                "kpsecurity: wrote new settings to " + file + " (its owner and SYSTEM only)\n");
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1u);
      // A loser must report the file as already there, just as a plain second keygen does, and not
      // some other error from the collision.
      EXPECT_EQ(r.err, cases::existsLine(file));
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kRacers - 1);
  // Counting one winner does not show that the file is whole; check reads it once more after all
  // sixteen have ended.
  EXPECT_EQ(kpsecurity({"check", "--settings", file}).status, 0u);
  // No temporary is left behind by anyone.
  for (const std::string& name : dir_.names()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kp::test
