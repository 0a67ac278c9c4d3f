// The settings file: generated files are valid, each broken relation or field
// gives its own line, files that are open to others, foreign, not regular, too
// large or too deep are refused, and without settings the ciphers fail with their
// own errors.
#include "security/settings.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"
#include "security/byte_cipher.h"
#include "security/component_security.h"
#include "security/crafted.h"
#include "security/errors.h"
#include "security/text_cipher.h"
#include "support/host/fixtures.h"

namespace kp::security {
namespace {

using Lines = std::vector<std::string>;

// Returns the lines carried by the SettingsError, or an empty list when the text parses. Other
// exception types pass through and fail the calling test.
Lines problemsOf(const std::string& toml) {
  try {
    parseSettings(toml);
    return {};
  } catch (const SettingsError& e) {
    return e.problems();
  }
}

// Replaces the first occurrence and nothing after it, so a key that both cipher tables have is
// changed in the table written first. A pattern that isn't found throws, because otherwise the
// case would run on an unbroken file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + from + " in the file");
  return text.replace(at, from.size(), to);
}

// A count of zero or less gives the empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The problem lines of loading a file; empty when it loads.
Lines loadProblemsOf(const std::string& path) {
  // The file counterpart of problemsOf: it also goes through the checks on path, owner, mode and
  // size that come before parsing.
  try {
    loadSettingsFile(path);
    return {};
  } catch (const SettingsError& e) {
    return e.problems();
  }
}

// Runs a call on a thread with a small stack, as a host application's worker
// thread may have; the parser must not need more than that.
void onSmallStack(const std::function<void()>& call) {
  // The ASSERT macros return from this helper, not from the test that called it. A caller must
  // therefore be able to tell from its own results whether the call ran at all.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // the call itself travels through the void pointer argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const_cast serves only to fit the void pointer parameter; the thread casts back to const
  // before it calls. The pointer refers to the caller's object, which stays alive because the join
  // below comes before the return. The join also makes the thread's writes to the caller's locals
  // visible here.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&call)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// One dotted key of that many parts: the parser recurses once per part.
std::string deeplyNested(int parts) {
  // Each part adds two bytes. 1000 parts give 11 + 2000 + 5 = 2016 bytes, below the size cap, so
  // that text reaches the nesting bound. 50000 parts give 100016 bytes and stop at the cap.
  return "format = 1\n" + repeat("a.", parts) + "b = 1";
}

// The contents are drawn at random, so one good file proves little: fifty are generated, parsed
// and validated, and the first invalid one ends the test.
TEST(Settings, GeneratedFilesAreValidAndDiffer) {
  const std::string a = generateSettingsToml();
  const std::string b = generateSettingsToml();
  EXPECT_NE(a, b);
  for (int i = 0; i < 50; ++i) {
    const SecuritySettings s = parseSettings(generateSettingsToml());
    ASSERT_EQ(validate(s), Lines());
    // The joined key is first part, one joining byte, second part: 45 + 1 + 65 = 111 here and 39 +
    // 1 + 87 = 127 for the byte cipher.
    EXPECT_EQ(s.textKey().size(), 111u);
    EXPECT_EQ(s.byteKey().size(), 127u);
    EXPECT_TRUE(s.text.key_control < 0x20 || s.text.key_control == 0x7F);
  }
  // The tests of broken files start from the crafted settings and compare complete lists of lines.
  // A fault in the crafted settings themselves would show up in all of those lists, so they are
  // checked here first.
  EXPECT_EQ(validate(test::craftedSettings()), Lines());
  EXPECT_EQ(problemsOf(test::tomlOf(test::craftedSettings())), Lines());
}

// The reader and the writer walk the same fields: a file read and written again
// comes back letter for letter, with and without its handshake section.
TEST(Settings, AFileReadAndWrittenAgainIsTheSameText) {
  // Generated files carry a reference time and so cover the handshake section; the crafted
  // settings below have none. The comparison is of whole texts, so field order, spacing and number
  // format must all survive the round trip.
  for (int i = 0; i < 5; ++i) {
    const std::string toml = generateSettingsToml();
    EXPECT_EQ(settingsToml(parseSettings(toml)), toml);
  }
  const std::string crafted = test::tomlOf(test::craftedSettings());
  EXPECT_EQ(settingsToml(parseSettings(crafted)), crafted);
}

// Breaks the settings as a struct, which reaches the relations between fields; values that the
// struct cannot hold, such as a wrong type, are the business of the next test.
TEST(Settings, EachBrokenRelationGivesItsOwnLine) {
  // The change is applied to a fresh copy of the crafted settings. The lines are the complete
  // expected list in order, and an empty list marks a change that must stay allowed.
  struct Case {
    const char* name;
    std::function<void(SecuritySettings&)> breakIt;
    Lines lines;
  };
  // Repeats are made with '!', which is 0x21, the byte the crafted first key part begins with. The
  // span limits are the key lengths less 2: 111 gives 109 and 127 gives 125. Where one change
  // would break a second rule as well, either both lines are listed or another field is moved out
  // of the way.
  const Case cases[] = {
      {"code_low above 45",
       [](auto& s) { s.text.code_low = 46; },
       {"text_cipher.code_low: must be at most 45, or the handshake's characters cannot be "
        "encrypted"}},
      {"code_high below 124",
       [](auto& s) { s.text.code_high = 123; },
       {"text_cipher.code_high: must be at least 124, or the handshake's characters cannot be "
        "encrypted"}},
      {"code_low above code_high",
       [](auto& s) {
         // Crosses the two bounds and leaves both limits too: 50 is above 40, above 45, and 40 is
         // below 124. That gives three lines, the relation first and then the limit of each field.
         s.text.code_low = 50;
         s.text.code_high = 40;
       },
       {"text_cipher: code_low must not be above code_high",
        "text_cipher.code_low: must be at most 45, or the handshake's characters cannot be "
        "encrypted",
        "text_cipher.code_high: must be at least 124, or the handshake's characters cannot be "
        "encrypted"}},
      {"code_high 255",
       [](auto& s) { s.text.code_high = 255; },
       {"text_cipher.code_high: 255 is outside 0..254"}},
      {"escapes equal",
       [](auto& s) { s.text.semicolon_escape = 200; },
       {"text_cipher: bar_escape and semicolon_escape must differ"}},
      {"bar escape is the top noise code",
       [](auto& s) { s.text.bar_escape = 125; },
       {"text_cipher.bar_escape: must lie outside code_low..code_high+1"}},
      {"semicolon escape inside the range",
       [](auto& s) { s.text.semicolon_escape = 32; },
       {"text_cipher.semicolon_escape: must lie outside code_low..code_high+1"}},
      {"bar escape is the control byte",
       [](auto& s) { s.text.bar_escape = 0x01; },
       {"text_cipher.bar_escape: must differ from every key byte at positions 1..start_span+1"}},
      {"repeated leading key byte",
       [](auto& s) { s.text.key_second[0] = '!'; },
       {"text_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key"}},
      {"repeat after the leading bytes is fine", [](auto& s) { s.text.key_second[20] = '!'; }, {}},
      {"start span too long for the key",
       [](auto& s) { s.text.start_span = 110; },
       {"text_cipher.start_span: must be at most 109 (the text key has 111 bytes)"}},
      {"negative start span",
       [](auto& s) { s.text.start_span = -1; },
       {"text_cipher.start_span: -1 is outside 0..32767"}},
      {"noise modulus 0",
       [](auto& s) { s.text.noise_modulus = 0; },
       {"text_cipher.noise_modulus: 0 is outside 1..32767"}},
      {"min cipher length 1",
       [](auto& s) { s.text.min_cipher_length = 1; },
       {"text_cipher.min_cipher_length: 1 is outside 2..32767"}},
      {"control byte no control code",
       [](auto& s) { s.text.key_control = 0xE0; },
       {"text_cipher.key_control: must be a control code (00-1f or 7f)"}},
      {"short first key part",
       [](auto& s) { s.text.key_first.pop_back(); },
       {"text_cipher.key_first: must be 45 bytes, has 44"}},
      {"byte range beyond 255",
       [](auto& s) {
         // Raising the low code pushes the top of the range past 255. The bar escape goes to 20,
         // below the new low code of 40, so that it stays outside the range and adds no line of
         // its own.
         s.bytes.code_low = 40;
         s.bytes.bar_escape = 20;
       },
       {"byte_cipher: code_low + code_range - 1 must be at most 255"}},
      {"byte bar escape inside the range",
       [](auto& s) { s.bytes.bar_escape = 219; },
       {"byte_cipher.bar_escape: must lie outside code_low..code_low+code_range-1"}},
      {"byte bar escape is the lead noise",
       [](auto& s) { s.bytes.bar_escape = 230; },
       {"byte_cipher: bar_escape and lead_noise must differ"}},
      {"byte bar escape is the trail noise",
       [](auto& s) { s.bytes.bar_escape = 231; },
       {"byte_cipher: bar_escape and trail_noise must differ"}},
      {"byte bar escape is a leading key byte",
       [](auto& s) {
         // Plants the same value in the key and in the escape. 250 is clear of the code range and
         // of the noise codes 230 and 231, so the clash with a leading key byte is the one rule
         // broken.
         s.bytes.key_second[0] = 250;
         s.bytes.bar_escape = 250;
       },
       {"byte_cipher.bar_escape: must differ from every key byte at positions 1..start_span+1"}},
      {"byte bar escape is a later key byte is fine",
       [](auto& s) { s.bytes.bar_escape = 0xEA; },
       {}},
      {"repeated leading byte key byte",
       [](auto& s) { s.bytes.key_separator = 0x21; },
       {"byte_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key"}},
      {"byte code range 0",
       [](auto& s) { s.bytes.code_range = 0; },
       {"byte_cipher.code_range: 0 is outside 1..256"}},
      {"byte start span too long",
       [](auto& s) { s.bytes.start_span = 126; },
       {"byte_cipher.start_span: must be at most 125 (the 8-bit key has 127 bytes)"}},
      {"long second byte key part",
       [](auto& s) { s.bytes.key_second.push_back(1); },
       {"byte_cipher.key_second: must be 87 bytes, has 88"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied anew for each case, so that one change does not carry over into the next.
    SecuritySettings s = test::craftedSettings();
    c.breakIt(s);
    // The same lines must come from the struct and from its written text. This needs a writer that
    // writes broken values as they are, and a parser that ends with the same validation.
    EXPECT_EQ(validate(s), c.lines);
    EXPECT_EQ(problemsOf(test::tomlOf(s)), c.lines);
  }
}

// Edits the text of a valid file, to reach what a settings struct cannot express: absent keys,
// wrong types, bad hex digits, unknown keys and tables.
TEST(Settings, EachBrokenFieldGivesItsOwnLine) {
  // The text to find must occur in the valid file letter for letter, or the replacement throws.
  struct Case {
    const char* from;
    const char* to;
    Lines lines;
  };
  // 5000000000 does not fit in 32 bits and gets a line of its own, unlike 0 or 40000, which would
  // be reported against the field's range. Renaming a table gives two lines, one for the unknown
  // name and one for the absent table. The scalar text_cipher works because it still stands above
  // every table header; the [other] header then takes over the cipher's keys.
  const Case cases[] = {
      {"format = 1\n", "", {"format: missing (must be 1)"}},
      {"format = 1", "format = 2", {"format: must be 1"}},
      {"format = 1", "format = \"1\"", {"format: must be 1"}},
      {"code_low = 32\n", "", {"text_cipher.code_low: missing"}},
      {"code_high = 124", "code_high = \"124\"", {"text_cipher.code_high: must be an integer"}},
      {"noise_modulus = 5",
       "noise_modulus = 5.0",
       {"text_cipher.noise_modulus: must be an integer"}},
      {"noise_modulus = 5",
       "noise_modulus = 5000000000",
       {"text_cipher.noise_modulus: is out of range"}},
      {"key_control = \"01\"",
       "key_control = \"0g\"",
       {"text_cipher.key_control: must hold hex digits only (two per byte, no separators)"}},
      {"key_control = \"01\"",
       "key_control = \"0102\"",
       {"text_cipher.key_control: must be 1 byte (two hex digits)"}},
      {"key_first = \"21",
       "key_first = \"2",
       {"text_cipher.key_first: has an odd number of hex digits"}},
      {"key_first = \"21",
       "key_first = \"21 ",
       {"text_cipher.key_first: must hold hex digits only (two per byte, no separators)"}},
      {"key_separator = \"48\"",
       "key_separator = 72",
       {"byte_cipher.key_separator: must be a string of hex digits"}},
      {"[byte_cipher]", "[bytes]", {"bytes: unknown key", "[byte_cipher]: missing table"}},
      {"[text_cipher]\n",
       "text_cipher = 3\n[other]\n",
       {"other: unknown key", "text_cipher: must be a table"}},
      {"code_low = 32\n", "code_low = 32\nextra = 1\n", {"text_cipher.extra: unknown key"}},
      // Other spellings TOML allows are fine.
      {"code_low = 32", "code_low = 0x20", {}},
      {"key_control = \"01\"", "key_control = \"01\" # the control byte", {}},
      {"key_first = \"2122232425", "key_first = \"2122232425", {}},
  };
  const std::string valid = test::tomlOf(test::craftedSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(problemsOf(replaced(valid, c.from, c.to)), c.lines);
  }
  // Upper-case hex digits read as lower-case ones.
  std::string upper = valid;
  // Tracks whether the character lies between quotes. Only the hex strings may be raised to upper
  // case, since TOML keys and table names are case-sensitive.
  bool quoted = false;
  for (char& ch : upper) {
    // Toggles at the opening and the closing quote alike, which holds as long as the written file
    // has no escaped quotes.
    if (ch == '"') quoted = !quoted;
    if (quoted && ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  EXPECT_EQ(problemsOf(upper), Lines());
}

TEST(Settings, SyntaxErrorsGiveThePlaceButNeverTheText) {
  // The bad value stands where key material stands, so an error line that quoted it would carry
  // key bytes to wherever errors are printed.
  const std::string valid = test::tomlOf(test::craftedSettings());
  // An unquoted key: the parser's own message would quote it.
  const Lines lines = problemsOf(replaced(valid, "key_control = \"01\"", "key_control = 5q7z"));
  // Ends the test on any other count, because the first line is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("not valid TOML (line 14, column ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("5q7z"), std::string::npos);
  // An empty text is valid TOML, so it passes the syntax step and is reported by its absent fields
  // instead.
  EXPECT_EQ(problemsOf("").size(), 3u);  // format and both tables missing
}

TEST(Settings, FilesMustBePrivateAndPresent) {
  const std::string dir = test::tempDir();
  const std::string path = dir + "/kpsecurity.toml";
  platform::writePrivateFile(path, generateSettingsToml());
  EXPECT_EQ(validate(loadSettingsFile(path)), Lines());

  namespace fs = std::filesystem;
  // With no option given, permissions() replaces the whole mode, here with 0644. The contents were
  // accepted just above, so the mode alone causes the refusal.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  try {
    loadSettingsFile(path);
    ADD_FAILURE() << "a file open to others was read";
  } catch (const SettingsError& e) {
    // The count is asserted before the first line is read, since an empty list has no element 0.
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_NE(e.problems()[0].find("group or others"), std::string::npos) << e.what();
  }
  try {
    loadSettingsFile(dir + "/absent.toml");
    ADD_FAILURE() << "a missing file was read";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("no such file"), std::string::npos) << e.what();
  }
}

TEST(Settings, DeepOrLargeTextIsRefusedBeforeTheParserSeesIt) {
  // Each text runs on the small stack, so a parser that recursed once per part before the bounds
  // were checked could exhaust it and end the whole test program.
  const struct {
    const char* what;
    std::string text;
    Lines lines;
  } cases[] = {
      {"2 KB nested 1000 deep",
       deeplyNested(1000),
       {"not a settings file: nested more than 8 levels deep"}},
      {"100 KB nested 50000 deep",
       deeplyNested(50000),
       {"not a settings file: larger than 16384 bytes"}},
      {"a valid file padded to the cap",
       [] {
         const std::string valid = test::tomlOf(test::craftedSettings());
         // Pads with one long comment to exactly the cap: the valid text, then cap - size - 1
         // characters, then the newline. The file must load, so the cap itself is an allowed size.
         return valid + repeat("#", static_cast<int>(kMaxSettingsBytes - valid.size() - 1)) + "\n";
       }(),
       {}},
      {"a valid file with a reference time",
       test::tomlOf(test::craftedSettings()) +
           "[handshake]\nreference_time = 2004-09-17T06:41:23\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A starting value that matches no case. If the thread could not be started, an empty list
    // would pass for the cases that expect no problems.
    Lines lines{"the call did not run"};
    onSmallStack([&] { lines = problemsOf(c.text); });
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Settings, FileLoadStopsAtTheSizeCapAndTheNestingBound) {
  const std::string dir = test::tempDir();
  // The size is judged while the file is loaded, so that line names the path; the nesting bound is
  // reported without it. The text of cap.toml is one byte past the cap and is otherwise a plain
  // TOML comment, so only its size can refuse it.
  const struct {
    const char* name;
    std::string text;
    std::string line;  // after the path, or the whole line when it names none
  } cases[] = {
      {"large.toml", deeplyNested(50000), ": larger than 16384 bytes"},
      {"cap.toml", std::string(kMaxSettingsBytes + 1, '#'), ": larger than 16384 bytes"},
      {"deep.toml", deeplyNested(1000), "not a settings file: nested more than 8 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    platform::writePrivateFile(path, c.text);
    // A leading colon marks the lines that begin with the path.
    const std::string want = c.line[0] == ':' ? path + c.line : c.line;
    // May start empty here, unlike in the test above: each case expects one line, so a call that
    // did not run fails the comparison.
    Lines lines;
    onSmallStack([&] { lines = loadProblemsOf(path); });
    EXPECT_EQ(lines, Lines{want});
  }
}

TEST(Settings, ComponentWithADeeplyNestedFileStaysLocked) {
  // The component reads its file once per process, so a fresh process looks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child process starts the test program again and runs this test
  // from its beginning, so these lines are executed in the child too and it writes a file of its
  // own.
  const std::string path = test::tempDir() + "/deep.toml";
  platform::writePrivateFile(path, deeplyNested(50000));
  // A failed expectation inside the child would not reach the parent, so the result travels as the
  // exit code: 0 when encrypt raised the encryption error, the recorded problem names this path
  // and the size cap, and no settings are active. _Exit ends the child at once, without running
  // destructors or exit handlers.
  EXPECT_EXIT(
      {
        setenv("KP_SECURITY_SETTINGS", path.c_str(), 1);
        const auto security = platform::make<ComponentSecurity>();
        bool failed = false;
        try {
          // Returning normally leaves the flag false, so a component that encrypted without
          // settings is reported as a failure.
          security->encrypt(u"12");
        } catch (const platform::Error& e) {
          // Any platform error lands here, but only the encryption error's number counts.
          failed = e.number() == encryptionError().number();
        }
        const bool said = activeSettingsProblem() == path + ": larger than 16384 bytes";
        std::_Exit(failed && said && activeSettings() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Settings, OnlyRegularFilesAreRead) {
  const std::string dir = test::tempDir();
  const std::string fifo = dir + "/fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an open or a read for ever.
  for (const std::string& path : {fifo, dir, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    // The single line shows that the type is judged first: /dev/null is normally writable by
    // everyone, yet nothing is said about its mode.
    EXPECT_EQ(loadProblemsOf(path), Lines{path + ": not a regular file"});
  }
}

TEST(Settings, FilesOfAnotherUserAreRefusedAlsoThroughALink) {
  // Giving a file to another user needs root's rights, so an ordinary user's run skips this test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string dir = test::tempDir();
  const std::string foreign = dir + "/foreign.toml";
  const std::string link = dir + "/link.toml";
  const std::string rootOwned = dir + "/root.toml";
  for (const auto& p : {foreign, rootOwned}) platform::writePrivateFile(p, generateSettingsToml());
  // The files are written first and given away afterwards. The user id need not exist on the
  // machine; the same number appears in the expected line.
  ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);
  // Under user id 0, root is also the running user, so this file meets both halves of the rule
  // that the refusal states.
  ASSERT_EQ(chown(rootOwned.c_str(), 0, 0), 0);
  std::filesystem::create_symlink(foreign, link);
  const std::string refusal =
      ": owned by another user (uid 12345); it must belong to this user or "
      "to root";
  EXPECT_EQ(loadProblemsOf(foreign), Lines{foreign + refusal});
  // The line names the link but gives the owner of its target, so the check looks through the link
  // at the file that would be read.
  EXPECT_EQ(loadProblemsOf(link), Lines{link + refusal});
  EXPECT_EQ(loadProblemsOf(rootOwned), Lines());
}

// Whoever may change a folder on the way to the file may put other keys in its
// place: such a file is refused however private its own mode, unless the folder
// has the sticky bit and the file is this user's.
TEST(Settings, FilesInFoldersOthersMayWriteAreRefused) {
  // The accepted cases also need every folder above this one to pass the same check, the temporary
  // directory included.
  const std::string dir = test::tempDir();
  const struct {
    mode_t mode;
    const char* problem;  // nullptr when the file is accepted
  } cases[] = {
      {0755, nullptr},
      {0770, "(mode 0770: its group write bit is set, and its sticky bit is not)"},
      {0777, "(mode 0777: its group and other write bits are set, and its sticky bit is not)"},
      {01777, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The name is the mode in decimal: 0755 becomes 493 and 01777 becomes 1023. It only has to
    // differ from case to case.
    const std::string folder = dir + "/" + std::to_string(c.mode);
    std::filesystem::create_directory(folder);
    // Set by chmod after the folder is made, because the mode given at creation is cut by the
    // process's umask.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const std::string path = folder + "/kpsecurity.toml";
    // The file itself is private and valid, so the folder's mode alone decides the outcome.
    platform::writePrivateFile(path, generateSettingsToml());
    const Lines want = c.problem == nullptr
                           ? Lines()
                           : Lines{path + ": under " + folder +
                                   ", a folder writable by group or others " + c.problem};
    EXPECT_EQ(loadProblemsOf(path), want);
  }
}

TEST(Settings, EveryGroupOrOtherBitIsRefusedAndTheMessageSaysSo) {
  const std::string path = test::tempDir() + "/kpsecurity.toml";
  platform::writePrivateFile(path, generateSettingsToml());
  // Six of the modes set a single group or other bit each, so a check that overlooked one of them
  // fails its own case. 0400 and 0700 show that the owner's bits are not held against the file.
  const struct {
    mode_t mode;
    const char* shown;  // nullptr when the file is accepted
  } cases[] = {
      {0600, nullptr}, {0400, nullptr}, {0700, nullptr}, {0610, "0610"}, {0601, "0601"},
      {0640, "0640"},  {0620, "0620"},  {0604, "0604"},  {0602, "0602"}, {0777, "0777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // One file serves all cases: its owner may change the mode whatever the previous case left.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const Lines want = c.shown == nullptr
                           ? Lines()
                           : Lines{path + ": open to group or others (mode " + c.shown +
                                   "; no group or other bit may be set); run chmod 600 on it"};
    EXPECT_EQ(loadProblemsOf(path), want);
  }
}

TEST(Settings, ReferenceTimeIsALocalDateTimeWithinSixtyYears) {
  // The range is measured from the current time, so the clock stands still at noon on 15 June
  // 2025. The limits then fall on the same day and hour in 1965 and 2085; both are accepted, and
  // one second beyond either is refused.
  test::FixtureClock now(test::at(2025, 6, 15, 12, 0, 0));
  platform::ScopedClock scoped(now);
  const std::string refused_type =
      "handshake.reference_time: must be a local date-time to the second, like "
      "2004-09-17T06:41:23";
  const std::string refused_range =
      "handshake.reference_time: must lie within 60 years of now, or the bind counter overflows";
  // A case fills either the time read or the refused line. The lines are held by pointer to the
  // two strings above, which must outlive this table.
  const struct {
    const char* section;
    std::optional<platform::CivilTime> read;  // when accepted
    const std::string* line;                  // when refused
  } cases[] = {
      {"[handshake]\nreference_time = 2004-09-17T06:41:23\n", {{2004, 9, 17, 6, 41, 23}}, nullptr},
      {"[handshake]\nreference_time = 2004-09-17 06:41:23\n", {{2004, 9, 17, 6, 41, 23}}, nullptr},
      {"[handshake]\nreference_time = 1965-06-15T12:00:00\n", {{1965, 6, 15, 12, 0, 0}}, nullptr},
      {"[handshake]\nreference_time = 2085-06-15T12:00:00\n", {{2085, 6, 15, 12, 0, 0}}, nullptr},
      {"[handshake]\nreference_time = 1965-06-15T11:59:59\n", {}, &refused_range},
      {"[handshake]\nreference_time = 2085-06-15T12:00:01\n", {}, &refused_range},
      {"[handshake]\nreference_time = 1900-01-01T00:00:00\n", {}, &refused_range},
      {"[handshake]\nreference_time = 9999-12-31T23:59:59\n", {}, &refused_range},
      {"[handshake]\nreference_time = 2004-09-17\n", {}, &refused_type},
      {"[handshake]\nreference_time = 06:41:23\n", {}, &refused_type},
      {"[handshake]\nreference_time = 2004-09-17T06:41:23Z\n", {}, &refused_type},
      {"[handshake]\nreference_time = 2004-09-17T06:41:23+02:00\n", {}, &refused_type},
      {"[handshake]\nreference_time = 2004-09-17T06:41:23.5\n", {}, &refused_type},
      {"[handshake]\nreference_time = \"2004-09-17T06:41:23\"\n", {}, &refused_type},
      {"[handshake]\nreference_time = 1095403283\n", {}, &refused_type},
  };
  const std::string valid = test::tomlOf(test::craftedSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    // Appending is enough, because a table header ends the table before it.
    const std::string text = valid + c.section;
    if (c.line != nullptr) {
      EXPECT_EQ(problemsOf(text), Lines{*c.line});
      continue;
    }
    // Asserted first, because parsing a refused text again below would throw out of the test.
    ASSERT_EQ(problemsOf(text), Lines());
    const SecuritySettings s = parseSettings(text);
    ASSERT_TRUE(s.handshake.reference_time.has_value());
    const auto& t = *s.handshake.reference_time;
    const auto& w = *c.read;
    // Both sides are turned into instants, so the time is compared as a whole and not field by
    // field.
    EXPECT_EQ(platform::makeDateTime(t), platform::makeDateTime(w));
    EXPECT_EQ(platform::makeDateTime(s.referenceTime()), platform::makeDateTime(w));
    // Written back as it was read.
    EXPECT_EQ(platform::makeDateTime(*parseSettings(test::tomlOf(s)).handshake.reference_time),
              platform::makeDateTime(w));
  }
}

TEST(Settings, HandshakeSectionIsOptionalButChecked) {
  const std::string valid = test::tomlOf(test::craftedSettings());
  const SecuritySettings without = parseSettings(valid);
  EXPECT_FALSE(without.handshake.reference_time.has_value());
  // The default reference is the start of 2020. The handshake test's counter agrees: from there to
  // 2024-09-17 06:41:23 are 1721 days and 24083 seconds, together 148718483 seconds.
  EXPECT_EQ(platform::makeDateTime(without.referenceTime()),
            platform::makeDateTime({2020, 1, 1, 0, 0, 0}));
  // The writer leaves the section out when no time is set and does not write the default, so the
  // file keeps saying that none was chosen.
  EXPECT_EQ(test::tomlOf(without).find("[handshake]"), std::string::npos);
  EXPECT_EQ(problemsOf(valid + "[handshake]\n"), Lines());
  // Put in front, because after a table header the key would belong to that table and not to the
  // root.
  EXPECT_EQ(problemsOf("handshake = 3\n" + valid), Lines{"handshake: must be a table"});
  EXPECT_EQ(problemsOf(valid + "[handshake]\nreference = 2004-09-17T06:41:23\n"),
            Lines{"handshake.reference: unknown key"});

  SecuritySettings far = test::craftedSettings();
  far.handshake.reference_time = platform::CivilTime{1900, 1, 1, 0, 0, 0};
  // Uses the real clock. 1900 lies more than 60 years before any present date, so the result does
  // not depend on the day of the run.
  EXPECT_EQ(validate(far), Lines{"handshake.reference_time: must lie within 60 years of now, or "
                                 "the bind counter overflows"});
}

TEST(Settings, GeneratedReferenceTimesAreDrawnWithinThirtyYearsOfNow) {
  const platform::DateTime at = test::at(2031, 3, 1, 8, 30, 15);
  test::FixtureClock now(at);
  platform::ScopedClock scoped(now);
  // Thirty years of 365.25 days, cut to 10957 whole days and taken in microseconds. The product is
  // about 9.5e14, so it has to be computed in 64 bits from its first factor on.
  constexpr int64_t kReach = int64_t{10'957} * 86'400 * 1'000'000;
  // Collected over all the draws. If the two sides of now are equally likely, forty draws falling
  // on one side have a chance of about 2 in 2^40, so a failure points at the generator and not at
  // luck.
  bool before = false, after = false;
  for (int i = 0; i < 40; ++i) {
    const SecuritySettings s = parseSettings(generateSettingsToml());
    ASSERT_TRUE(s.handshake.reference_time.has_value());
    const int64_t d = platform::makeDateTime(*s.handshake.reference_time).micros - at.micros;
    EXPECT_LE(d, kReach);
    EXPECT_GE(d, -kReach);
    before = before || d < 0;
    after = after || d > 0;
  }
  EXPECT_TRUE(before && after) << "the draws do not spread around now";
}

TEST(Settings, ProcessFindsItsFileThroughTheEnvironment) {
  // The fixtures choose the file, and the process has to arrive at the same path.
  EXPECT_EQ(settingsPath(), test::settingsFile());
  ASSERT_NE(activeSettings(), nullptr);
  EXPECT_EQ(activeSettingsProblem(), "");
  // Compares addresses, not contents: a second load would give an equal but separate object.
  EXPECT_EQ(activeSettings(), activeSettings());  // loaded once and kept
}

TEST(Settings, WithoutSettingsEveryCipherFailsWithItsOwnError) {
  // Made while settings are still active, so the failures below show that the lookup happens at
  // the call and not at construction.
  const auto security = platform::make<ComponentSecurity>();
  {
    // Null stands for having no settings at all. The block bounds its effect, and the last line of
    // the test checks that the loaded settings are active again.
    ScopedSettings none(nullptr);
    EXPECT_EQ(activeSettings(), nullptr);
    EXPECT_NE(activeSettingsProblem(), "");
    // The whole error is compared, number, source and description, because callers may rely on any
    // of them.
    const struct {
      std::function<void()> call;
      platform::Error want;
    } cases[] = {{[&] { security->encrypt(u"12"); }, encryptionError()},
                 {[&] { security->decrypt(u"12"); }, decryptionError()}};
    for (const auto& c : cases) {
      try {
        c.call();
        ADD_FAILURE() << "no error";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), c.want.number());
        EXPECT_EQ(e.source(), c.want.source());
        EXPECT_EQ(e.description(), c.want.description());
      }
    }
    // The byte pair does not raise: it answers with an empty text, so a caller learns of the
    // failure from the result alone.
    EXPECT_EQ(security->encryptBytes(u"12"), u"");
    EXPECT_EQ(security->decryptBytes(u"12"), u"");
  }
  EXPECT_NE(activeSettings(), nullptr);
}

TEST(JoinedKey, JoinsTheKeyOfAnySettingsWhateverItsLength) {
  struct Case {
    const char* name;
    // The joining byte counts as well: 63 + 1 + 64 = 128 just fits in the holder, while 64 + 1 +
    // 64 = 129 is the first length that does not.
    std::size_t first, second;  // bytes of each part, around the holder's own 128
  };
  constexpr Case kCases[] = {
      {"a valid file's text key", 45, 65},
      {"a valid file's 8-bit key", 39, 87},
      {"the joining byte alone", 0, 0},
      {"128 bytes, the most held inside", 63, 64},
      {"129 bytes", 64, 64},
      {"a long hand-made key", 200, 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SecuritySettings s;
    // The patterns differ between the parts and between the ciphers, so swapped, shifted or
    // mixed-up parts show in the comparison. These settings would not validate, which does not
    // matter, since they are joined without validation.
    for (std::size_t i = 0; i < c.first; ++i) {
      s.text.key_first.push_back(static_cast<uint8_t>(i * 7 + 1));
      s.bytes.key_first.push_back(static_cast<uint8_t>(i * 5 + 2));
    }
    s.text.key_control = 0x1f;
    s.bytes.key_separator = 0xfe;
    for (std::size_t i = 0; i < c.second; ++i) {
      s.text.key_second.push_back(static_cast<uint8_t>(i * 3 + 4));
      s.bytes.key_second.push_back(static_cast<uint8_t>(i * 11 + 5));
    }
    const JoinedKey text(s, JoinedKey::Cipher::Text);
    const JoinedKey bytes(s, JoinedKey::Cipher::Bytes);
    // textKey() and byteKey() build the same key by another route and serve as the reference.
    const auto wantText = s.textKey();
    const auto wantBytes = s.byteKey();
    EXPECT_TRUE(std::ranges::equal(text.bytes(), wantText));
    EXPECT_TRUE(std::ranges::equal(bytes.bytes(), wantBytes));
  }
}

TEST(JoinedKey, TheLoadedSettingsLendKeysJoinedOnceAndCopiesJoinTheirOwn) {
  // Held by reference on purpose: sharing depends on this being the loaded object itself, as the
  // copy further down shows.
  const SecuritySettings& loaded = *activeSettings();
  const JoinedKey a(loaded, JoinedKey::Cipher::Text);
  const JoinedKey b(loaded, JoinedKey::Cipher::Text);
  EXPECT_TRUE(std::ranges::equal(a.bytes(), loaded.textKey()));
  // Equal addresses mean that both holders lend the same stored bytes.
  EXPECT_EQ(a.data(), b.data()) << "the loaded settings' key is joined again";
  EXPECT_TRUE(
      std::ranges::equal(JoinedKey(loaded, JoinedKey::Cipher::Bytes).bytes(), loaded.byteKey()));

  // A copy holds the same bytes until its owner changes them, so it is never
  // taken for the loaded settings.
  SecuritySettings copy = loaded;
  const JoinedKey c(copy, JoinedKey::Cipher::Text);
  // The first holder is still alive, so different addresses prove separate storage.
  EXPECT_NE(c.data(), a.data());
  // One bit is flipped in each key after a join has already been made from the copy. A key
  // remembered from that earlier join would now be out of date, and the comparisons below would
  // show it.
  copy.text.key_second.back() ^= 1;
  copy.bytes.key_first.front() ^= 1;
  EXPECT_TRUE(std::ranges::equal(JoinedKey(copy, JoinedKey::Cipher::Text).bytes(), copy.textKey()));
  EXPECT_TRUE(
      std::ranges::equal(JoinedKey(copy, JoinedKey::Cipher::Bytes).bytes(), copy.byteKey()));
}

// The component's ciphers take the settings in force at each call: settings put
// in place, changed in place while they stand, and the loaded ones again after.
TEST(JoinedKey, TheComponentsCiphersFollowTheSettingsInForceAtEachCall) {
  // One component serves the whole test, so anything it kept from an earlier call would show in a
  // later one.
  const auto security = platform::make<ComponentSecurity>();
  test::FixtureClock clock(test::at(2024, 3, 9, 14, 5, 7));
  platform::ScopedClock scopedClock(clock);
  const platform::Text plain = u"0309241405071234[|[12:|:4^.^86400";
  // Gives every call the same four draws from the start. Without the script each encryption would
  // draw its own noise, and equal settings would still give different cipher texts.
  const auto withDraws = [](const std::function<platform::Text()>& f) {
    const platform::ScriptedDraws draws({22.0f / 60, 0.25f, 0.5f, 0.75f});
    return f();
  };
  // What the ciphers give under the given settings, called directly.
  const auto expected = [&](const SecuritySettings& s) {
    // The free functions take the settings as an argument, so this path does not depend on which
    // settings are in force.
    return std::pair{withDraws([&] { return encrypt(s, plain); }),
                     withDraws([&] { return encryptBytes(s, plain); })};
  };
  const auto fromComponent = [&] {
    return std::pair{withDraws([&] { return security->encrypt(plain); }),
                     withDraws([&] { return security->encryptBytes(plain); })};
  };

  SecuritySettings s = test::craftedSettings();
  // Works on a temporary copy, so the expected values come from a key joined for that copy and not
  // from one the component might share.
  const auto before = expected(SecuritySettings(s));
  {
    const ScopedSettings scoped(&s);
    EXPECT_EQ(fromComponent(), before);
    // Key bytes that the body is encrypted with (positions past the start span).
    for (std::size_t i = 20; i < s.text.key_second.size(); ++i) s.text.key_second[i] ^= 3;
    // Starts further in than the text key's loop, at 40 instead of 20, to stay past the byte
    // cipher's own start span.
    for (std::size_t i = 40; i < s.bytes.key_second.size(); ++i) s.bytes.key_second[i] ^= 3;
    const auto after = expected(SecuritySettings(s));
    // Makes sure that the changed bytes really reach the cipher text. If they did not, the
    // comparison below would pass even for a component still using the old key.
    ASSERT_NE(after.first, before.first);
    ASSERT_NE(after.second, before.second);
    EXPECT_EQ(fromComponent(), after);
    // Decryption must follow the change too: the new cipher text is read back with the changed
    // key.
    EXPECT_EQ(security->decrypt(after.first), plain);
    EXPECT_EQ(security->decryptBytes(after.second), plain);
  }
  // The scope has ended, so the component must be back on the loaded settings with nothing left
  // over from the changed ones.
  EXPECT_EQ(fromComponent(), expected(SecuritySettings(*activeSettings())));
}

}  // namespace
}  // namespace kp::security
