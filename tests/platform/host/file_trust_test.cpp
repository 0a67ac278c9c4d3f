// Files that choose what this process runs or trusts (a component library, the
// registration store, the settings) are refused when another user could change
// them: when the file or a folder on its way belongs to another user, or a folder
// on its way may be written by group or others without the sticky bit. Each of
// the three readers applies the same rule, and its refusal names the path at
// fault and the bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/creation.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A folder with exactly this mode (the umask takes nothing away).
std::string folder(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

// A small valid store, private to its owner, so that every reader would take it.
std::string store(const std::string& path) {
  std::ofstream(path) << "format = 1\n\n[progid]\n\"Some.Thing\" = "
                         "\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"\n";
  EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
  return path;
}

void giveAway(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

struct Case {
  const char* name;
  // Lays out the files under dir; answers the path the readers are given.
  std::function<std::string(const std::string& dir)> arrange;
  const char* atFault;  // under dir, named in the refusal; nullptr when trusted
  const char* problem;  // what the refusal says of it
};

std::string storeError(const std::string& path) {
  try {
    (void)Registry::load(path);
    return {};
  } catch (const RegistryError& e) {
    return e.what();
  }
}

std::string settingsError(const std::string& path) {
  try {
    (void)readPrivateFile(path, 4096);
    return {};
  } catch (const FileError& e) {
    return e.what();
  }
}

// The same refusal from the store's reader, the settings reader and the library
// check; a trusted file is read (and, not being ELF, refused as a library for that).
void expectTheRule(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::string dir = test::tempDir();
  const std::string path = c.arrange(dir);
  const auto library = libraryRefusal(path);
  ASSERT_TRUE(library);
  if (c.atFault == nullptr) {
    EXPECT_EQ(storeError(path), "");
    EXPECT_EQ(settingsError(path), "");
    EXPECT_NE(library->reason.find("not an ELF file"), std::string::npos) << library->reason;
    return;
  }
  const std::string atFault = dir + "/" + c.atFault;
  for (const std::string& refusal : {storeError(path), settingsError(path), library->reason}) {
    EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(atFault + (fs::is_directory(atFault) ? "," : "")), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find(c.problem), std::string::npos) << refusal;
  }
  EXPECT_NE(library->fix.find(atFault), std::string::npos) << library->fix;
}

TEST(FileTrust, FoldersOthersMayWriteAreRefusedUnlessSticky) {
  const Case cases[] = {
      {"private folders",
       [](const std::string& d) { return store(folder(d + "/a", 0755) + "/f.toml"); }, nullptr, ""},
      {"folder open to everyone",
       [](const std::string& d) { return store(folder(d + "/open", 0777) + "/f.toml"); }, "open",
       "its group and other write bits are set"},
      {"folder open to its group",
       [](const std::string& d) { return store(folder(d + "/group", 0775) + "/f.toml"); }, "group",
       "its group write bit is set"},
      {"a folder further up open to others",
       [](const std::string& d) {
         folder(d + "/up", 0757);
         return store(folder(d + "/up/a", 0755) + "/f.toml");
       },
       "up", "its other write bit is set"},
      {"own file in a sticky folder",
       [](const std::string& d) { return store(folder(d + "/tmp", 01777) + "/f.toml"); }, nullptr,
       ""},
      {"a link in a folder open to everyone",
       [](const std::string& d) {
         const std::string target = store(folder(d + "/a", 0755) + "/f.toml");
         fs::create_symlink(target, folder(d + "/open", 0777) + "/link.toml");
         return d + "/open/link.toml";
       },
       "open", "its group and other write bits are set"},
      {"a link to a folder open to everyone",
       [](const std::string& d) {
         store(folder(d + "/open", 0777) + "/f.toml");
         fs::create_symlink("../open", folder(d + "/a", 0755) + "/to-open");
         return d + "/a/to-open/f.toml";
       },
       "open", "its group and other write bits are set"},
      {"own relative link in a sticky folder",
       [](const std::string& d) {
         store(folder(d + "/a", 0755) + "/f.toml");
         fs::create_symlink("../a/f.toml", folder(d + "/tmp", 01777) + "/link.toml");
         return d + "/tmp/link.toml";
       },
       nullptr, ""},
      {"back out of a folder open to everyone",
       [](const std::string& d) {
         folder(d + "/open", 0777);
         store(folder(d + "/a", 0755) + "/f.toml");
         return d + "/open/../a/f.toml";
       },
       nullptr, ""},
  };
  for (const Case& c : cases) expectTheRule(c);
}

TEST(FileTrust, WhatAnotherUserOwnsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const Case cases[] = {
      {"file of another user",
       [](const std::string& d) {
         const std::string f = store(folder(d + "/a", 0755) + "/f.toml");
         giveAway(f);
         return f;
       },
       "a/f.toml", "owned by another user (uid 65534)"},
      {"file of another user in a sticky folder",
       [](const std::string& d) {
         const std::string f = store(folder(d + "/tmp", 01777) + "/f.toml");
         giveAway(f);
         return f;
       },
       "tmp/f.toml", "owned by another user (uid 65534)"},
      {"folder of another user",
       [](const std::string& d) {
         const std::string f = store(folder(d + "/theirs", 0755) + "/f.toml");
         giveAway(d + "/theirs");
         return f;
       },
       "theirs", "owned by another user (uid 65534)"},
      {"sticky folder of another user",
       [](const std::string& d) {
         const std::string f = store(folder(d + "/tmp", 01777) + "/f.toml");
         giveAway(d + "/tmp");
         return f;
       },
       "tmp", "owned by another user (uid 65534)"},
      {"folder of another user in a sticky folder",
       [](const std::string& d) {
         folder(d + "/tmp", 01777);
         const std::string f = store(folder(d + "/tmp/theirs", 0755) + "/f.toml");
         giveAway(d + "/tmp/theirs");
         return f;
       },
       "tmp/theirs", "owned by another user (uid 65534)"},
      {"link of another user in a sticky folder",
       [](const std::string& d) {
         const std::string target = store(folder(d + "/a", 0755) + "/f.toml");
         fs::create_symlink(target, folder(d + "/tmp", 01777) + "/link.toml");
         giveAway(d + "/tmp/link.toml");
         return d + "/tmp/link.toml";
       },
       "tmp/link.toml", "owned by another user (uid 65534)"},
      {"link of another user in a private folder",
       [](const std::string& d) {
         const std::string target = store(folder(d + "/a", 0755) + "/f.toml");
         fs::create_symlink(target, d + "/a/link.toml");
         giveAway(d + "/a/link.toml");
         return d + "/a/link.toml";
       },
       nullptr, ""},
  };
  for (const Case& c : cases) expectTheRule(c);
}

// The case first met: a registered library in a folder open to everyone, which
// another user could replace; creation refuses it before loading it.
TEST(FileTrust, CreationRefusesALibraryInAFolderOthersMayWrite) {
  const std::string dir = folder(test::tempDir() + "/open", 0777);
  fs::copy_file(KP_NO_ENTRY_POINT_LIBRARY, dir + "/libreplaced.so");
  const auto refusal = libraryRefusal(dir + "/libreplaced.so");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason, "the library " + dir + "/libreplaced.so is under " + dir +
                                 ", a folder writable by group or others (mode 0777: its group "
                                 "and other write bits are set, and its sticky bit is not), so "
                                 "it is not loaded");
  EXPECT_EQ(refusal->fix, "chmod go-w " + dir);
}

// The loader runs whatever it finds in a library's run path: a trusted library
// whose run path names a folder another user may write is refused, naming the
// entry, before register or creation loads it (and the library it needs, put
// there, runs its constructor).
TEST(FileTrust, ALibraryWhoseRunPathNamesAFolderOthersMayWriteIsRefused) {
  const std::string uid = std::to_string(kNobody);
  const struct {
    const char* what;
    const char* library;
    mode_t openMode;      // of the folder "open" beside the library; 0: not made
    bool othersOwnIt;     // open belongs to nobody (root only)
    const char* problem;  // after the entry; empty when trusted
  } cases[] = {
      {"RUNPATH, mode 0777", KP_RUNPATH_LIBRARY, 0777, false,
       ", a folder writable by group or others (mode 0777: its group and other write bits are "
       "set)"},
      {"RPATH, mode 0777", KP_RPATH_LIBRARY, 0777, false,
       ", a folder writable by group or others (mode 0777: its group and other write bits are "
       "set)"},
      {"sticky: anyone may still add a name", KP_RUNPATH_LIBRARY, 01777, false,
       ", a folder writable by group or others (mode 1777: its group and other write bits are "
       "set)"},
      {"group may write", KP_RUNPATH_LIBRARY, 0775, false,
       ", a folder writable by group or others (mode 0775: its group write bit is set)"},
      {"owned by another user", KP_RUNPATH_LIBRARY, 0755, true, ", a folder owned by another user"},
      {"private", KP_RUNPATH_LIBRARY, 0755, false, ""},
      {"not there, in a private folder", KP_RUNPATH_LIBRARY, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.othersOwnIt && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.what << "\": only root can give a folder away\n";
      continue;
    }
    const std::string dir = folder(test::tempDir() + "/lib", 0755);
    const std::string library = dir + "/libcomponent.so";
    fs::copy_file(c.library, library);
    if (c.openMode != 0) {
      folder(dir + "/open", c.openMode);
      fs::copy_file(KP_NEEDED_LIBRARY, dir + "/open/libkpneeded.so");
      if (c.othersOwnIt) giveAway(dir + "/open");
    }
    const std::string entry =
        "the library " + library + " has the run path entry \"$ORIGIN/open\" (" + dir + "/open)";
    const auto refusal = libraryRefusal(library, {kGetClassObjectName, kRegisterServerName});
    if (*c.problem == '\0') {
      EXPECT_FALSE(refusal) << refusal->reason;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason.substr(0, refusal->reason.find(" (uid")),
              entry + ", where another user could put a library it loads: " + dir + "/open" +
                  c.problem + (c.othersOwnIt ? "" : ", so it is not loaded"));
    EXPECT_EQ(refusal->fix,
              c.othersOwnIt ? "chown root " + dir + "/open" : "chmod go-w " + dir + "/open");

    // Creation refuses it before the loader runs anything of the folder.
    const test::ScopedRegistry registry;
    const std::string mark = test::tempDir() + "/constructor-ran";
    setenv("KP_LOAD_MARK", mark.c_str(), 1);
    test::registerClassAs("Kp.RunPath", "{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8}", library);
    try {
      (void)createObject(u"Kp.RunPath");
      ADD_FAILURE() << "created an object";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(entry), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)loadLibrary(library), Error);
    unsetenv("KP_LOAD_MARK");
    EXPECT_FALSE(fs::exists(mark)) << "the needed library's constructor ran";
  }
}

}  // namespace
}  // namespace kp::platform::host
