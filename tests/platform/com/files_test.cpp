// Private files and the environment on Windows: what writePrivateFile makes reads
// back, a file open to Everyone is refused and the message says how to fix it, only
// regular files are read and never past the cap, one of several racing creators
// wins, and paths and variables keep every character. (Wine keeps a file's access
// list as its Unix mode, so other lists are judged in file_privacy_test.cpp.)
#include "platform/com/win_sdk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/file_privacy.h"
#include "platform/com/module.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/com/test_files.h"

namespace kp::platform {
namespace {

using test::narrow;
using test::wide;

// The refusal readPrivateFile gives; empty when it reads the file.
std::string refusalOf(const std::string& path, std::size_t maxBytes = 4096) {
  try {
    readPrivateFile(path, maxBytes);
    return {};
  } catch (const FileError& e) {
    return e.what();
  }
}

class PrivateFiles : public ::testing::Test {
 protected:
  test::TempFolder dir_;
};

TEST_F(PrivateFiles, AWrittenFileReadsBackAndAReplacementLeavesNoTemporary) {
  const std::string path = dir_.path() + "\\kpsecurity.toml";
  for (const std::string& content :
       {std::string("format = 1\n"), std::string("\0\xff\r\n", 4), std::string()}) {
    SCOPED_TRACE(content.size());
    writePrivateFile(path, content);
    EXPECT_EQ(readPrivateFile(path, 4096), content);
  }
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"kpsecurity.toml"});
  // A readable file is read by everyone, so a private read refuses it.
  writeFileAtomically(path, "x", FileAccess::Readable);
  EXPECT_NE(refusalOf(path).find(": open to Everyone"), std::string::npos) << refusalOf(path);
}

// A writer killed before its rename leaves its temporary, a full copy of what it
// wrote; the next writer of the file removes those of writers that no longer run.
TEST_F(PrivateFiles, TheNextWriterRemovesTheTemporariesOfWritersThatNoLongerRun) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::wstring command = L"cmd.exe /c exit 0";
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &startup, &child),
            0);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  const std::string dead = std::to_string(child.dwProcessId);

  const std::string path = dir_.path() + "\\kpsecurity.toml";
  const std::string stale = path + ".tmp." + dead + ".0";
  const std::string mine = path + ".tmp." + std::to_string(GetCurrentProcessId()) + ".99";
  const std::string other = dir_.path() + "\\other.toml.tmp." + dead + ".0";
  for (const std::string& p : {stale, mine, other}) createPrivateFile(p, "keys");
  writePrivateFile(path, "new keys");
  EXPECT_EQ(
      dir_.names(),
      (std::vector<std::string>{
          "kpsecurity.toml", "kpsecurity.toml.tmp." + std::to_string(GetCurrentProcessId()) + ".99",
          "other.toml.tmp." + dead + ".0"}));
}

TEST_F(PrivateFiles, AFileMadeWithTheDefaultModeIsRefusedAsOpenToEveryone) {
  // Wine gives a new file the Unix mode 0666 less the umask, and shows group and
  // other read bits as entries for Everyone.
  const std::string path = dir_.path() + "\\plain.toml";
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, "format = 1\n", 11, &n, nullptr);
  CloseHandle(h);
  const std::string refusal = refusalOf(path);
  if (refusal.empty()) GTEST_SKIP() << "the umask makes new files private here";
  EXPECT_EQ(refusal.substr(0, path.size() + 18), path + ": open to Everyone") << refusal;
  EXPECT_NE(refusal.find("icacls \"" + path + "\""), std::string::npos) << refusal;
}

// Wine's access list shows the owner and Everyone only, so the group's bits of
// the Unix mode are judged on the mode itself, as on Linux: any bit is refused.
TEST_F(PrivateFiles, UnderWineAnyGroupOrOtherBitOfTheUnixModeIsRefused) {
  const std::string path = dir_.path() + "\\kpsecurity.toml";
  writePrivateFile(path, "format = 1\n");
  if (!test::setUnixMode(path, 0600)) GTEST_SKIP() << "not under Wine on Linux";
  const std::string groupOrOthers = ": open to group or others (Unix mode ";
  const struct {
    unsigned mode;
    std::string refusal;  // how it begins; empty: read
  } cases[] = {
      {0600, ""},
      {0400, ""},
      {0700, ""},
      {0640, groupOrOthers + "0640 on /"},
      {0660, groupOrOthers + "0660 on /"},
      {0620, groupOrOthers + "0620 on /"},
      {0610, groupOrOthers + "0610 on /"},
      {0601, groupOrOthers + "0601 on /"},
      {0602, ": open to Everyone"},
      {0644, ": open to Everyone"},
  };
  for (const auto& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "0%o", c.mode);
    SCOPED_TRACE(mode);
    ASSERT_TRUE(test::setUnixMode(path, c.mode));
    const std::string refusal = refusalOf(path);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal.substr(0, path.size() + c.refusal.size()), path + c.refusal) << refusal;
  }
  // The message names the file as Linux knows it, and the fix.
  ASSERT_TRUE(test::setUnixMode(path, 0640));
  const std::string refusal = refusalOf(path);
  EXPECT_NE(
      refusal.find("/kpsecurity.toml; no group or other bit may be set); run chmod 600 on it"),
      std::string::npos)
      << refusal;
}

TEST_F(PrivateFiles, OnlyAnExistingRegularFileIsRead) {
  const std::wstring pipeName =
      L"\\\\.\\pipe\\kp-files-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe =
      CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::filesystem::create_directory(std::filesystem::path(wide(dir_.path() + "\\folder.toml")));
  const struct {
    std::string path;
    const char* refusal;
  } cases[] = {
      {dir_.path() + "\\folder.toml", ": not a regular file"},
      {dir_.path(), ": not a regular file"},
      {narrow(pipeName), ": not a regular file"},
      {"NUL", ": not a regular file"},
      {dir_.path() + "\\absent.toml", ": no such file"},
      {dir_.path() + "\\absent\\kpsecurity.toml", ": no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusalOf(c.path), c.path + c.refusal);
  }
  CloseHandle(pipe);
}

TEST_F(PrivateFiles, ReadingStopsAtTheCap) {
  const std::string path = dir_.path() + "\\sized.toml";
  const struct {
    std::size_t size;
    std::size_t cap;
    bool read;
  } cases[] = {{0, 0, true},         {1, 0, false},         {16, 16, true},
               {17, 16, false},      {8192, 8192, true},    {8193, 8192, false},
               {1 << 20, 16, false}, {20000, 16384, false}, {16384, 16384, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    writePrivateFile(path, std::string(c.size, '#'));
    EXPECT_EQ(refusalOf(path, c.cap),
              c.read ? "" : path + ": larger than " + std::to_string(c.cap) + " bytes");
  }
}

TEST_F(PrivateFiles, CreatingRefusesATakenPathAndMakesAPrivateFile) {
  const std::string path = dir_.path() + "\\new.toml";
  createPrivateFile(path, "first");
  EXPECT_EQ(readPrivateFile(path, 64), "first");
  EXPECT_THROW(createPrivateFile(path, "second"), FileExists);
  EXPECT_EQ(readPrivateFile(path, 64), "first");
  // Over a folder too: a taken path is taken, whatever holds it.
  EXPECT_THROW(createPrivateFile(dir_.path(), "x"), FileExists);
}

// Wine would make an owner-only file 0750 (the owner's bits for the group too,
// less the umask), which the group may read; a private file is 0600 on Linux too.
TEST_F(PrivateFiles, UnderWineAFileMadePrivateHasTheUnixMode0600) {
  const std::string path = dir_.path() + "\\made.toml";
  createPrivateFile(path, "created");
  if (test::unixMode(path) < 0) GTEST_SKIP() << "not under Wine on Linux";
  EXPECT_EQ(test::unixMode(path), 0600) << "createPrivateFile";
  writePrivateFile(path, "replaced");
  EXPECT_EQ(test::unixMode(path), 0600) << "writePrivateFile";
  EXPECT_EQ(readPrivateFile(path, 64), "replaced");
  // A readable file is readable by everyone, as meant.
  writeFileAtomically(path, "x", FileAccess::Readable);
  EXPECT_EQ(test::unixMode(path) & 0604, 0604);
}

TEST_F(PrivateFiles, AFileMadeWithReadersIsPrivateAndNamesWhoElseMayReadIt) {
  // Wine keeps only what the Unix mode says, so here the readers' entries are not
  // seen again (file_privacy_test.cpp checks the list itself); the file must still
  // be made, read and replaced as a private one.
  const std::string path = dir_.path() + "\\granted.toml";
  const com::SidBytes reader = com::accountSid("NETWORK SERVICE");
  const PSID readers[] = {com::sidOf(reader)};
  com::createPrivateFile(path, "first", readers);
  EXPECT_THROW(com::createPrivateFile(path, "second", readers), FileExists);
  EXPECT_EQ(readPrivateFile(path, 64), "first");
  com::writePrivateFile(path, "second", readers);
  EXPECT_EQ(readPrivateFile(path, 64), "second");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"granted.toml"});
  for (const com::OtherAccess& a : com::otherAccessOf(path)) {
    EXPECT_EQ(a.account.find("Everyone"), std::string::npos) << a.account;
    EXPECT_EQ(a.account.find("Users"), std::string::npos) << a.account;
  }
  writeFileAtomically(path, "x", FileAccess::Readable);
  bool everyone = false;
  for (const com::OtherAccess& a : com::otherAccessOf(path)) {
    everyone = everyone || (a.account == "Everyone (S-1-1-0)" && a.read);
  }
  EXPECT_TRUE(everyone) << "a readable file does not name Everyone as a reader";
}

// One racer: waits for the start, then tries to create the file with its own text.
struct Racer {
  HANDLE start;
  std::string path;
  std::string content;
  int outcome = 0;  // 1 created, 2 refused as existing, 3 any other failure
};

DWORD WINAPI race(void* arg) {
  auto* racer = static_cast<Racer*>(arg);
  WaitForSingleObject(racer->start, INFINITE);
  try {
    createPrivateFile(racer->path, racer->content);
    racer->outcome = 1;
  } catch (const FileExists&) {
    racer->outcome = 2;
  } catch (const FileError&) {
    racer->outcome = 3;
  }
  return 0;
}

TEST_F(PrivateFiles, OfSeveralRacingCreatorsExactlyOneWins) {
  constexpr int kRacers = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string path = dir_.path() + "\\race" + std::to_string(round) + ".toml";
    const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<Racer> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.push_back(Racer{start, path, "racer " + std::to_string(i) + std::string(4096, '.')});
    }
    std::vector<HANDLE> threads;
    for (Racer& r : racers) threads.push_back(CreateThread(nullptr, 0, race, &r, 0, nullptr));
    SetEvent(start);
    WaitForMultipleObjects(kRacers, threads.data(), TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(start);

    int winners = 0;
    std::string winner;
    for (const Racer& r : racers) {
      EXPECT_NE(r.outcome, 3) << r.content.substr(0, 7);
      if (r.outcome == 1) {
        ++winners;
        winner = r.content;
      }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(readPrivateFile(path, 8192), winner);
  }
}

TEST_F(PrivateFiles, ANonAsciiPathKeepsEveryCharacter) {
  // A Latin letter, CJK characters and one beyond 16 bits (a surrogate pair).
  const std::wstring name = L"Z\u00fcrich-\u8a2d\u5b9a-\U0001F511.toml";
  const std::string path = dir_.path() + "\\" + narrow(name);
  EXPECT_EQ(refusalOf(path), path + ": no such file");
  writePrivateFile(path, "format = 1\n");
  EXPECT_EQ(readPrivateFile(path, 64), "format = 1\n");
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(wide(dir_.path() + "\\*.toml").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(std::wstring(found.cFileName), name);
  EXPECT_THROW(createPrivateFile(path, "x"), FileExists);
  // Bytes that are not UTF-8 name no file; guessing one would be worse.
  EXPECT_EQ(refusalOf(dir_.path() + "\\bad\xff.toml"),
            dir_.path() + "\\bad\xff.toml: not a valid UTF-8 path");
}

TEST(OwnModuleDirectory, IsTheProgramsFolderInUtf8) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring folder(path, n);
  folder.resize(folder.find_last_of(L"\\/"));
  EXPECT_EQ(ownModuleDirectory(), narrow(folder));
}

TEST(EnvironmentVariable, ReadsTheUtf16ValueAsUtf8) {
  const struct {
    const wchar_t* value;  // nullptr: unset
    std::string want;
  } cases[] = {
      {L"C:\\Z\u00fcrich\\\u8a2d\u5b9a-\U0001F511.toml",
       "C:\\Z\xc3\xbcrich\\\xe8\xa8\xad\xe5\xae\x9a-\xf0\x9f\x94\x91.toml"},
      {L"plain", "plain"},
      {L"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_NE(SetEnvironmentVariableW(L"KP_FILES_TEST", c.value), 0);
    EXPECT_EQ(environmentVariable("KP_FILES_TEST"), c.want);
  }
  // Longer than the first buffer it tries.
  const std::wstring longValue(5000, L'\u00e9');
  ASSERT_NE(SetEnvironmentVariableW(L"KP_FILES_TEST", longValue.c_str()), 0);
  EXPECT_EQ(environmentVariable("KP_FILES_TEST"), narrow(longValue));
  SetEnvironmentVariableW(L"KP_FILES_TEST", nullptr);
}

}  // namespace
}  // namespace kp::platform
