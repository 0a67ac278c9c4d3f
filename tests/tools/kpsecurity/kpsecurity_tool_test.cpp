// End-to-end runs of the built kpsecurity program: keygen (also racing with
// itself), check, the four cipher operations in byte and hex form, the input cap,
// exit statuses, and no key byte in its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "security/crafted.h"
#include "support/host/fixtures.h"
#include "support/settings_keys.h"
#include "tools/kpsecurity/kpsecurity_cases.h"

namespace kp::test {
namespace {

namespace cases = kpsecurity_cases;

// A status of -1 stands for a run that did not exit normally, so it equals no exit status a test
// expects.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as the empty string, the same as an empty file. Binary mode
// keeps line ends and Ctrl-Z as they are, which the exact comparisons of cipher output need.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with its arguments (paths of our own temporary folder, quoted)
// and the given standard input.
ToolRun kpsecurity(const std::vector<std::string>& args, const std::string& input = "") {
  // Each run gets its own folder, so its in, out and err files never mix with those of another
  // run.
  const std::string dir = tempDir();
  {
    // The inner scope closes the stream, which flushes the input to disk before the shell opens
    // the file.
    std::ofstream in(dir + "/in", std::ios::binary);
    in << input;
  }
  // KPSECURITY_PATH is a string literal joined to its neighbours at compile time. Each argument
  // goes between single quotes, so spaces and $ pass unchanged, but an argument must not hold a
  // single quote itself.
  std::string cmd = "'" KPSECURITY_PATH "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " <'" + dir + "/in' >'" + dir + "/out' 2>'" + dir + "/err'";
  // std::system gives a wait status, not an exit code, so it has to be unpacked: on Linux an exit
  // with 1 arrives here as 256.
  const int raw = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir + "/out");
  r.err = slurp(dir + "/err");
  return r;
}

// Runs a shell command line as given, for input that no file can hold.
int shell(const std::string& command) {
  // For a pipeline the shell answers with the status of its last command, so a test puts the tool
  // last.
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Looks for each key whole and for its first 16 hex digits (8 bytes), so a shortened key is caught
// too. The match is exact in case, and a toml without keys makes the check pass without looking at
// anything.
void expectNoKeyIn(const ToolRun& r, const std::string& toml) {
  for (const auto& k : keyHexOf(toml)) {
    EXPECT_EQ(r.out.find(k), std::string::npos);
    EXPECT_EQ(r.err.find(k), std::string::npos);
    EXPECT_EQ(r.out.find(k.substr(0, 16)), std::string::npos);
    EXPECT_EQ(r.err.find(k.substr(0, 16)), std::string::npos);
  }
}

TEST(KpSecurityTool, KeygenWritesAPrivateValidFileAndOverwritesOnlyWhenForced) {
  const std::string path = tempDir() + "/kpsecurity.toml";
  const ToolRun made = kpsecurity({"keygen", "--out", path});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string first = slurp(path);
  expectNoKeyIn(made, first);
  // This count also shows that the key check above had four keys to look for, not an empty list.
  EXPECT_EQ(keyHexOf(first).size(), 4u);
  namespace fs = std::filesystem;
  // The mask leaves out the set-id and sticky bits; the rest must be exactly 0600.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The file exists now, so the same command must fail and leave its bytes as they were.
  const ToolRun refused = kpsecurity({"keygen", "--out", path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(slurp(path), first);

  const ToolRun forced = kpsecurity({"keygen", "--out", path, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // New keys make the text differ from the first file, which shows that it was really replaced.
  EXPECT_NE(slurp(path), first);

  const ToolRun checked = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(checked.status, 0) << checked.out;
  // The file is read again because the keys to look for are now those of the forced run.
  expectNoKeyIn(checked, slurp(path));
}

TEST(KpSecurityTool, GrantIsRefusedHereAndWritesNothing) {
  // Every component refuses a file group or others may read, so no second account
  // can be let in by mode or ACL; the refusal says what to do instead.
  const std::string path = tempDir() + "/kpsecurity.toml";
  const ToolRun r = kpsecurity({"keygen", "--out", path, "--grant", "svc"});
  // Status 2 is also what malformed hex input gives below, while a refused settings file gives 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kpsecurity: --grant is for Windows access lists; here the file must stay mode 0600, "
            "so make it the component's account's own: run keygen as that account, or chown "
            "ACCOUNT " +
                path + " after it\n");
  // The refusal has to come before the file is created.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(KpSecurityTool, CheckPrintsOneLinePerProblem) {
  const std::string toml = cases::brokenToml();
  const std::string path = tempDir() + "/broken.toml";
  platform::writePrivateFile(path, toml);
  const ToolRun r = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(r.status, 1);
  // The problems are check's result, so they are expected on standard output, in this order and
  // with nothing else.
  EXPECT_EQ(r.out, cases::kBrokenLines);
  expectNoKeyIn(r, toml);

  // The same file, now readable by others as well; only part of the output is compared here.
  std::filesystem::permissions(path, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  const ToolRun open = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.out.find("group or others"), std::string::npos) << open.out;
}

// The check is the component's: a file another user could replace, through a
// folder on its way that others may write, is refused with that folder and bit.
TEST(KpSecurityTool, CheckRefusesAFileInAFolderOthersMayWrite) {
  const std::string dir = tempDir() + "/open";
  std::filesystem::create_directory(dir);
  // The mode is set by chmod because the umask would have cut the write bits from a folder being
  // created.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string path = dir + "/kpsecurity.toml";
  // Writing into the open folder succeeds; it is check that refuses the file afterwards.
  ASSERT_EQ(kpsecurity({"keygen", "--out", path}).status, 0);
  const ToolRun r = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path + ": under " + dir +
                       ", a folder writable by group or others (mode 0777: its group and other "
                       "write bits are set, and its sticky bit is not)\n");
  // With the sticky bit, as on /tmp, users can write to the folder but not rename or remove each
  // other's files, so the same file passes.
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const ToolRun sticky = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(sticky.status, 0) << sticky.out;
}

TEST(KpSecurityTool, CipherOperationsRoundTripInBytesAndHex) {
  const std::string& path = settingsFile();
  for (const cases::RoundTrip& c : cases::roundTrips()) {
    SCOPED_TRACE(std::string(c.encrypt) + " of " + std::to_string(c.plain.size()) + " bytes");
    const ToolRun e = kpsecurity({c.encrypt, "--settings", path}, c.plain);
    ASSERT_EQ(e.status, 0) << e.err;
    // The minimum holds for the empty plain text too: its cipher text is not empty.
    EXPECT_GE(e.out.size(), 40u);
    // Two of the plain texts contain bars, yet none may appear in the cipher text.
    EXPECT_EQ(e.out.find('|'), std::string::npos);
    // The output is fed back exactly as it came: in byte form neither operation may add a line
    // end, or the comparison of the plain text would fail.
    const ToolRun d = kpsecurity({c.decrypt, "--settings", path}, e.out);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, c.plain);
  }

  // Hex: white space and line breaks in the input are ignored; output ends with one.
  const ToolRun e = kpsecurity({"encrypt", "--settings", path, "--hex"}, cases::kHexInput);
  // The input decodes to the three bytes 31 32 33, the text "123".
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_TRUE(std::regex_match(e.out, std::regex("([0-9a-f]{2})+\n")));
  // The line end that closes the hex output goes in with it and counts as white space.
  const ToolRun d = kpsecurity({"decrypt", "--settings", path, "--hex"}, e.out);
  EXPECT_EQ(d.out, cases::kHexRoundTrip);
}

TEST(KpSecurityTool, CipherErrorsAndTheByteCipherRefusals) {
  const std::string& path = settingsFile();
  for (const cases::CipherError& c : cases::cipherErrors()) {
    SCOPED_TRACE(c.op);
    const ToolRun r = kpsecurity({c.op, "--settings", path}, c.input);
    EXPECT_EQ(r.status, c.status);
    // Standard output stays empty in every case, including the one that succeeds with an empty
    // text.
    EXPECT_EQ(r.out, "");
    if (c.errorPart != nullptr) {
      // Some entries of the table are only the tail of a message, such as "; byte 3 of the input
      // has code 220", so this searches instead of comparing.
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  const ToolRun badHex = kpsecurity({"decrypt", "--settings", path, "--hex"}, "zz");
  EXPECT_EQ(badHex.status, 2);
  const ToolRun missing = kpsecurity({"encrypt", "--settings", tempDir() + "/absent.toml"}, "1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
}

TEST(KpSecurityTool, CheckRefusesDeepLargeAndNonRegularFilesAtOnce) {
  const std::string dir = tempDir();
  const std::string deep = dir + "/deep.toml";
  const std::string large = dir + "/large.toml";
  const std::string fifo = dir + "/fifo.toml";
  // The deep file has 11 + 2000 + 5 = 2016 bytes, well under the limit of 16384, so only its
  // nesting can be the reason for refusal.
  platform::writePrivateFile(deep, cases::deepToml());
  // The large file has 100016 bytes and is nested too deep as well. The expected line names the
  // size, so size must be judged before nesting.
  platform::writePrivateFile(large, cases::largeToml());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string out;
  } files[] = {
      {deep, cases::kDeepLine},
      {large, cases::largeLine(large)},
      // Without a writer, opening or reading a FIFO would wait for ever.
      {fifo, fifo + ": not a regular file\n"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.path);
    // The helper has no time limit: a tool that waited on the FIFO would hang this test, not fail
    // it.
    const ToolRun r = kpsecurity({"check", "--settings", c.path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(KpSecurityTool, CheckAsksForARegeneratedFileWithoutAReferenceTime) {
  const std::string path = tempDir() + "/old.toml";
  platform::writePrivateFile(path, tomlOf(craftedSettings()));
  const ToolRun old = kpsecurity({"check", "--settings", path});
  // The missing reference time is a notice and not an error: the file still counts as valid and
  // the status is 0.
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_EQ(old.out, cases::oldFileLines(path));

  const std::string fresh = tempDir() + "/new.toml";
  ASSERT_EQ(kpsecurity({"keygen", "--out", fresh}).status, 0);
  // Only comment lines may stand between the section's heading and reference_time, so the entry is
  // known to belong to [handshake].
  EXPECT_TRUE(std::regex_search(
      slurp(fresh),
      std::regex(R"(\n\[handshake\]\n(#.*\n)*reference_time = \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)")));
  const ToolRun made = kpsecurity({"check", "--settings", fresh});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.out, fresh + ": valid\n");
}

// Without --settings the file beside the program is read, however the program was
// started: by a bare name found on PATH (as an installed tool is), by a relative
// path, by its full path, each from another working folder than its own.
TEST(KpSecurityTool, WithoutSettingsTheFileBesideTheProgramIsRead) {
  namespace fs = std::filesystem;
  const std::string bin = tempDir() + "/bin";
  const std::string elsewhere = tempDir();
  fs::create_directory(bin);
  // The program is copied so that it has a folder, and a settings file beside it, of the test's
  // own.
  fs::copy_file(KPSECURITY_PATH, bin + "/kpsecurity");
  ASSERT_EQ(kpsecurity({"keygen", "--out", bin + "/kpsecurity.toml"}).status, 0);
  // The tool is expected to print its folder with symbolic links resolved, so the expected path is
  // resolved too.
  const std::string expected = fs::canonical(bin).string() + "/kpsecurity.toml: valid\n";
  const struct {
    const char* how;
    std::string folder;
    std::string command;
  } cases[] = {
      {"a bare name on PATH", elsewhere, "PATH='" + bin + "':\"$PATH\" kpsecurity"},
      {"a relative path", bin, "./kpsecurity"},
      {"the full path", elsewhere, "'" + bin + "/kpsecurity'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string out = tempDir() + "/out";
    // The test main sets KP_SECURITY_SETTINGS for this process and its children, so env removes
    // it. In the first case env also sets PATH before it looks up the bare name, and the copy's
    // folder comes first there.
    const int status = shell("cd '" + c.folder + "' && env -u KP_SECURITY_SETTINGS " + c.command +
                             " check >'" + out + "' 2>&1");
    EXPECT_EQ(status, 0);
    // Both output streams go to one file, so an unexpected error message would show up here as
    // well.
    EXPECT_EQ(slurp(out), expected);
  }
}

TEST(KpSecurityTool, StandardInputPastTheCapIsRefused) {
  const std::string& path = settingsFile();
  const std::string refusal = cases::kInputRefusal;
  for (const cases::CapCase& c : cases::capCases()) {
    SCOPED_TRACE(std::string(c.op) + " of " + std::to_string(c.input.size()) + " bytes");
    // The cap counts raw input before hex is decoded: 262144 spaces are accepted and decode to
    // nothing, and 262145 are refused.
    const ToolRun r = kpsecurity({c.op, "--settings", path, "--hex"}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.status == 0 ? "" : refusal);
  }
  // Endless input: the tool stops reading at the cap rather than taking it all.
  const std::string err = tempDir() + "/err";
  // The status is the tool's, as the last command of the pipeline; yes ends when the tool closes
  // its end of the pipe. A tool that read to the end of its input would never return.
  EXPECT_EQ(shell("yes 00 | '" KPSECURITY_PATH "' encrypt-bytes --hex --settings '" + path +
                  "' >/dev/null 2>'" + err + "'"),
            1);
  EXPECT_EQ(slurp(err), refusal);
}

TEST(KpSecurityTool, OfSixteenRacingKeygensExactlyOneWritesTheFile) {
  constexpr int kRacers = 16;
  const std::string dir = tempDir();
  const std::string path = dir + "/kpsecurity.toml";
  std::vector<pid_t> pids;
  // Every process is started before the first is waited for, so that their runs can overlap.
  for (int i = 0; i < kRacers; ++i) {
    const std::string err = dir + "/err." + std::to_string(i);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Each racer has its own error file, so its message can be matched with its exit status later.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {KPSECURITY_PATH, "keygen", "--out", path};
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KPSECURITY_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  int won = 0, refused = 0;
  for (int i = 0; i < kRacers; ++i) {
    int raw = 0;
    // Waiting by pid keeps index i paired with err.i, and the message is read only once its writer
    // has ended.
    ASSERT_EQ(waitpid(pids[i], &raw, 0), pids[i]);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::string err = slurp(dir + "/err." + std::to_string(i));
    if (status == 0) {
      ++won;
      EXPECT_EQ(err, "kpsecurity: wrote new settings to " + path + " (mode 0600)\n");
    } else {
      ++refused;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, cases::existsLine(path));
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kRacers - 1);
  // The winner's file must be complete and valid, not a mixture of several writers' output.
  const ToolRun checked = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(checked.status, 0) << checked.out;
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file is left behind by anyone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), kRacers + 1);
}

}  // namespace
}  // namespace kp::test
