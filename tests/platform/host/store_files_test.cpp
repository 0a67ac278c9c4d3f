// The registration store's files: the folders made for a new store, a store others
// may change refused, a save through a link, the lock beside the store, writers in
// several processes at once, and the store's path from the environment.
#include "platform/host/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::platform::host {
namespace {

constexpr const char* kClsid = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A store is refused under a folder others may write, so the folders the writer
// makes for a new store are not, even under a umask that would allow it.
TEST(Registry, FoldersMadeForANewStoreAreNotWritableByOthers) {
  const std::string path = test::tempDir() + "/config/kppool/registry.toml";
  const mode_t umaskBefore = ::umask(002);
  Registry r;
  r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
  r.save(path);
  ::umask(umaskBefore);
  namespace fs = std::filesystem;
  for (const fs::path& folder :
       {fs::path(path).parent_path(), fs::path(path).parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec)
        << folder;
  }
  EXPECT_EQ(Registry::load(path).classIdOf("Some.Thing"), std::optional<std::string>(kClsid));
}

TEST(Registry, StoreWritableByOthersIsRefused) {
  for (const std::filesystem::perms extra :
       {std::filesystem::perms::group_write, std::filesystem::perms::others_write}) {
    SCOPED_TRACE(static_cast<int>(extra));
    const std::string path = test::tempDir() + "/registry.toml";
    Registry r;
    r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
    r.save(path);
    std::filesystem::permissions(path, extra, std::filesystem::perm_options::add);
    try {
      (void)Registry::load(path);
      ADD_FAILURE() << "loaded a store others may write";
    } catch (const RegistryError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path + " is writable by group or others"), std::string::npos) << what;
      EXPECT_NE(what.find("chmod go-w " + path), std::string::npos) << what;
    }
  }
}

// A store reached through a link is written where the link leads; the link stays.
TEST(Registry, ASaveThroughALinkWritesTheFileItLeadsTo) {
  namespace fs = std::filesystem;
  const std::string dir = test::tempDir();
  fs::create_directory(dir + "/real");
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "to a store" : "to no file yet");
    const std::string link = dir + (targetExists ? "/registry.toml" : "/new.toml");
    const std::string target = dir + (targetExists ? "/real/registry.toml" : "/real/new.toml");
    if (targetExists) {
      Registry first;
      first.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
      first.save(target);
    }
    fs::create_symlink(fs::path(target).lexically_relative(dir), link);
    Registry::update(link, [](Registry& r) {
      r.putClass("{22222222-3333-4444-5555-666666666666}",
                 ClassRecord{"Other.Thing", "/opt/lib/libother.so", "", "", ""});
    });
    EXPECT_TRUE(fs::is_symlink(link));
    const Registry r = Registry::load(target);
    EXPECT_EQ(r.classIdOf("Some.Thing").has_value(), targetExists);
    EXPECT_TRUE(r.classIdOf("Other.Thing"));
    EXPECT_TRUE(fs::exists(target + ".lock"));
  }
}

// The lock beside the store is its owner's alone: anyone who could open it could
// hold it and stall every writer. A writer waits a bounded time for it, then says
// which lock it waited for.
TEST(Registry, TheLockIsPrivateAndWaitedForABoundedTime) {
  namespace fs = std::filesystem;
  const test::ScopedRegistry scoped;
  const std::string lock = scoped.path() + ".lock";
  const auto registerOne = [] {
    registerClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
  };
  registerOne();
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A lock an earlier release left readable by all is made private.
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  registerOne();
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  try {
    registerOne();
    ADD_FAILURE() << "wrote the store while another held its lock";
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find(lock), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("held by another process"), std::string::npos) << e.what();
  }
  ::close(held);
  EXPECT_NO_THROW(registerOne());
}

TEST(Registry, ALockOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const test::ScopedRegistry scoped;
  const std::string lock = scoped.path() + ".lock";
  writeFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  try {
    registerClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
    ADD_FAILURE() << "took a lock another user may hold";
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find(lock + ": owned by another user (uid 65534)"),
              std::string::npos)
        << e.what();
  }
}

// Writers in separate processes, all at once: each read-modify-write sees every
// record the others wrote before it.
TEST(Registry, ConcurrentWritersKeepEveryRecord) {
  const test::ScopedRegistry scoped;
  constexpr int kWriters = 8;
  constexpr int kRecordsEach = 10;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kRecordsEach; ++i) {
          char clsid[40];
          std::snprintf(clsid, sizeof clsid, "{%08X-0000-4000-8000-%012X}", w, i);
          ClassRecord record;
          record.progId = "Writer" + std::to_string(w) + ".Record" + std::to_string(i);
          record.server = "/opt/lib/libwriter.so";
          registerClass(clsid, record);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const Registry r = Registry::load(scoped.path());
  EXPECT_EQ(r.classes().size(), std::size_t{kWriters * kRecordsEach});
  EXPECT_EQ(r.progIds().size(), std::size_t{kWriters * kRecordsEach});
}

TEST(Registry, PathComesFromTheEnvironment) {
  struct Case {
    const char* registry;  // nullptr: unset
    const char* xdg;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/kp/registry.toml", "/xdg", "/srv/kp/registry.toml"},
      {nullptr, "/xdg", "/xdg/kppool/registry.toml"},
      {"", "", "/home/someone/.config/kppool/registry.toml"},
  };
  const test::ScopedRegistry keep;  // puts KP_REGISTRY back afterwards
  const std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.registry != nullptr) {
      setenv("KP_REGISTRY", c.registry, 1);
    } else {
      unsetenv("KP_REGISTRY");
    }
    setenv("XDG_CONFIG_HOME", c.xdg, 1);
    EXPECT_EQ(registryPath(), c.expected);
  }
  setenv("HOME", home.c_str(), 1);
  if (xdg.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  }
}

}  // namespace
}  // namespace kp::platform::host
