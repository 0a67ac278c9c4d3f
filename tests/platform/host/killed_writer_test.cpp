// A writer killed in the middle of its write leaves nothing beside the file it was
// writing: a store's copy, or a set of keys never installed, must not stay on
// disk. The kill comes from the kernel itself (the file size limit), at the point
// where the temporary is being written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host/files.h"
#include "platform/host/registry.h"
#include "support/host/fixtures.h"

namespace kp::platform::host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs write in a child that the kernel kills once it has written 4 KiB to any
// file; true when it died so.
bool killedWhileWriting(const std::function<void()>& write) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit size{4096, 4096};
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_FSIZE, &size);
    try {
      write();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// A process id that no process has now.
pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

const std::string kBig(std::size_t{1} << 20, 'k');

TEST(KilledWriter, AReplacementKilledWhileWritingLeavesOnlyTheOldFile) {
  const std::string dir = test::tempDir();
  const std::string path = dir + "/kpsecurity.toml";
  writePrivateFile(path, "old");
  ASSERT_TRUE(killedWhileWriting([&] { writePrivateFile(path, kBig); }));
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"kpsecurity.toml"});
  EXPECT_EQ(slurp(path), "old");
}

TEST(KilledWriter, ACreationKilledWhileWritingLeavesNothing) {
  const std::string dir = test::tempDir();
  const std::string path = dir + "/kpsecurity.toml";
  ASSERT_TRUE(killedWhileWriting([&] { createPrivateFile(path, kBig); }));
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
  // The path is free for the next writer.
  createPrivateFile(path, "new");
  EXPECT_EQ(slurp(path), "new");
}

TEST(KilledWriter, TheNextWriterRemovesTheTemporariesOfWritersThatNoLongerRun) {
  const std::string dir = test::tempDir();
  const std::string path = dir + "/registry.toml";
  const std::string dead = path + ".tmp." + std::to_string(deadPid()) + ".0";
  const std::string running = path + ".tmp." + std::to_string(::getppid()) + ".3";
  const std::string other = dir + "/other.toml.tmp." + std::to_string(deadPid()) + ".0";
  for (const std::string& p : {dead, running, other}) writePrivateFile(p, "keys");
  // A writer killed between naming its temporary and the rename left dead behind;
  // the next write of the store takes it away, under the store's lock.
  Registry::update(path, [](Registry& r) {
    ClassRecord record;
    record.progId = "Some.Thing";
    record.server = "/lib/x.so";
    r.putClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", record);
  });
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running)) << "a running writer's temporary was removed";
  EXPECT_TRUE(fs::exists(other)) << "another file's temporary was removed";
  // keygen --force replaces the settings the same way.
  const std::string settings = dir + "/kpsecurity.toml";
  const std::string stale = settings + ".tmp." + std::to_string(deadPid()) + ".7";
  writePrivateFile(stale, "keys");
  writePrivateFile(settings, "new keys");
  EXPECT_FALSE(fs::exists(stale));
}

}  // namespace
}  // namespace kp::platform::host
