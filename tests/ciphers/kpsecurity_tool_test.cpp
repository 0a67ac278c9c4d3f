// End-to-end runs of the built kpsecurity program: keygen, check, the four cipher
// operations in byte and hex form, exit statuses, and no key byte in its output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ciphers/crafted.h"
#include "platform/files.h"
#include "support/fixtures.h"

namespace kp::test {
namespace {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so a caller sees no difference between
// absent and empty.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with its arguments (paths of our own temporary folder, quoted)
// and the given standard input.
ToolRun kpsecurity(const std::vector<std::string>& args, const std::string& input = "") {
  const std::string dir = tempDir();
  {
    // The inner scope closes the stream, so the input is on disk before the shell opens it.
    std::ofstream in(dir + "/in", std::ios::binary);
    in << input;
  }
  // Single quotes keep the shell from splitting or expanding a path; an argument must therefore
  // hold no single quote itself.
  std::string cmd = "'" KPSECURITY_PATH "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // Input and output pass through files, so they may hold any byte, NUL included, and the two
  // output streams stay apart.
  cmd += " <'" + dir + "/in' >'" + dir + "/out' 2>'" + dir + "/err'";
  const int raw = std::system(cmd.c_str());
  ToolRun r;
  // std::system returns a wait status, not an exit code; -1 stands for a run that did not exit
  // normally.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir + "/out");
  r.err = slurp(dir + "/err");
  return r;
}

// The hex key strings of a settings file, for checking that no output holds one.
std::vector<std::string> keyHexOf(const std::string& toml) {
  std::vector<std::string> keys;
  // The backslash before the last quote keeps a parenthesis and a quote from standing together,
  // which would end the raw string early.
  const std::regex key(R"(key_\w+ = "([0-9a-fA-F]+)\")");
  for (auto it = std::sregex_iterator(toml.begin(), toml.end(), key); it != std::sregex_iterator();
       ++it) {
    // The one-byte fields, key_control and key_separator, are two digits long and could turn up in
    // output by chance, so they are left out.
    if ((*it)[1].length() > 2) keys.push_back((*it)[1]);
  }
  return keys;
}

void expectNoKeyIn(const ToolRun& r, const std::string& toml) {
  for (const auto& k : keyHexOf(toml)) {
    EXPECT_EQ(r.out.find(k), std::string::npos);
    EXPECT_EQ(r.err.find(k), std::string::npos);
    // The first 16 digits, 8 key bytes, also catch a key that was printed cut short.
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
  // Two long parts for each of the two ciphers; the single bytes between them are not counted.
  EXPECT_EQ(keyHexOf(first).size(), 4u);
  namespace fs = std::filesystem;
  // Equality over all the permission bits demands exactly 0600: a missing owner bit fails as
  // surely as an extra one.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const ToolRun refused = kpsecurity({"keygen", "--out", path});
  EXPECT_EQ(refused.status, 1);
  // A refusal must also leave the old keys in place, since texts encrypted under them need them.
  EXPECT_EQ(slurp(path), first);

  const ToolRun forced = kpsecurity({"keygen", "--out", path, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(slurp(path), first);

  const ToolRun checked = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(checked.status, 0) << checked.out;
  expectNoKeyIn(checked, slurp(path));
}

TEST(KpSecurityTool, CheckPrintsOneLinePerProblem) {
  auto s = craftedSettings();
  // With equal escapes, decryption could not tell a former bar from a former semicolon.
  s.text.semicolon_escape = s.text.bar_escape;
  // The separator follows key_first in the joined key, so this repeats the byte of position 1 at
  // position 40, and a search for its first occurrence would find the wrong start.
  s.bytes.key_separator = s.bytes.key_first[0];
  const std::string toml = tomlOf(s);
  const std::string path = tempDir() + "/broken.toml";
  platform::writePrivateFile(path, toml);
  const ToolRun r = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(r.status, 1);
  // Comparing the whole output also fixes the order of the lines and rules out a third problem.
  EXPECT_EQ(r.out,
            "text_cipher: bar_escape and semicolon_escape must differ\n"
            "byte_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key\n");
  expectNoKeyIn(r, toml);

  // The settings stay broken, so the status would be 1 anyway; the text about group or others is
  // what shows that the permissions were noticed.
  std::filesystem::permissions(path, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  const ToolRun open = kpsecurity({"check", "--settings", path});
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.out.find("group or others"), std::string::npos) << open.out;
}

TEST(KpSecurityTool, CipherOperationsRoundTripInBytesAndHex) {
  const std::string& path = settingsFile();
  struct Case {
    const char* encrypt;
    const char* decrypt;
    std::string plain;
  };
  std::string everyByteCode;
  // Codes 0 to 218, with NUL and line ends among them, show that the tool passes binary input
  // through unchanged.
  for (int c = 0; c < 219; ++c) everyByteCode.push_back(static_cast<char>(c));
  const Case cases[] = {{"encrypt", "decrypt", "0102031405061234-5:|:[|[^.^"},
                        {"encrypt", "decrypt", ""},
                        {"encrypt-bytes", "decrypt-bytes", everyByteCode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encrypt) + " of " + std::to_string(c.plain.size()) + " bytes");
    const ToolRun e = kpsecurity({c.encrypt, "--settings", path}, c.plain);
    ASSERT_EQ(e.status, 0) << e.err;
    // Even the empty text must reach this length: encrypt fills a short text up to
    // min_cipher_length with trailing noise.
    EXPECT_GE(e.out.size(), 40u);
    EXPECT_EQ(e.out.find('|'), std::string::npos);
    const ToolRun d = kpsecurity({c.decrypt, "--settings", path}, e.out);
    EXPECT_EQ(d.status, 0) << d.err;
    // An exact match means that the byte form adds no line end, unlike the hex form below.
    EXPECT_EQ(d.out, c.plain);
  }

  // Hex: white space and line breaks in the input are ignored; output ends with one.
  const ToolRun e = kpsecurity({"encrypt", "--settings", path, "--hex"}, " 31 32\n33\r\n");
  ASSERT_EQ(e.status, 0) << e.err;
  // regex_match covers the whole output: lower-case digit pairs, then a single line break.
  EXPECT_TRUE(std::regex_match(e.out, std::regex("([0-9a-f]{2})+\n")));
  const ToolRun d = kpsecurity({"decrypt", "--settings", path, "--hex"}, e.out);
  EXPECT_EQ(d.out, "313233\n");
}

TEST(KpSecurityTool, CipherErrorsAndTheQuietByteFailures) {
  const std::string& path = settingsFile();
  struct Case {
    const char* op;
    std::string input;
    int status;
    const char* errorPart;  // in standard error; nullptr when it stays empty
  };
  // The decimal and hex numbers in a message are one 32-bit value, read as signed and as unsigned.
  // The 300 characters are all legal but exceed the code range, so the length check refuses them;
  // the lone x is too short to hold a start and a length character. The byte operations are
  // expected to fail with status 0 and no message.
  const Case cases[] = {
      {"encrypt", "12}", 1,
       "error -2147211498 (0x80042716) from KpPoolManager.ComponentSecurity.Encrypt: Illegal "
       "character found.\r\n"},
      {"encrypt", std::string(300, 'a'), 1,
       "error -2147211498 (0x80042716) from KpPoolManager.ComponentSecurity.Encrypt: Error "
       "encrypting data.\n"},
      {"decrypt", "x", 1,
       "error -2147211499 (0x80042715) from KpPoolManager.ComponentSecurity.Decrypt: Error "
       "deciphering encrypted data.\n"},
      {"decrypt-bytes", "x", 0, nullptr},
      {"encrypt-bytes", std::string(300, 'a'), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const ToolRun r = kpsecurity({c.op, "--settings", path}, c.input);
    EXPECT_EQ(r.status, c.status);
    // Holds for every case: a failed operation must not leave partial output behind.
    EXPECT_EQ(r.out, "");
    if (c.errorPart != nullptr) {
      EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  const ToolRun badHex = kpsecurity({"decrypt", "--settings", path, "--hex"}, "zz");
  // Unreadable hex gives 2, which sets it apart from the 1 of a cipher error or a missing settings
  // file.
  EXPECT_EQ(badHex.status, 2);
  const ToolRun missing = kpsecurity({"encrypt", "--settings", tempDir() + "/absent.toml"}, "1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kp::test
