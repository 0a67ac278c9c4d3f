// The store's files on POSIX: its path, its folders, the lock beside it, the file
// a link leads to, the bounded read and the atomic write.
#include "platform/host/store_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/host/files.h"

namespace kp::platform::host {
namespace {

// Finds, locks, reads and replaces the file that holds the registrations. registryPath gives the
// path, and readStoreText judges the descriptor it opened, without taking a lock. writeAtomically
// takes no lock either, so a writer that must keep others out holds a StoreLock around its work.
// Links are resolved by linkTarget beforehand, so that the lock lies beside the real file. System
// errors met while locking, reading or writing raise RegistryError, which storeLockProblem turns
// into its answer.
std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

void makeStoreFolder(const std::string& storePath) {
  const std::filesystem::path parent = std::filesystem::path(storePath).parent_path();
  if (parent.empty()) return;
  std::filesystem::path at;
  for (const auto& part : parent) {
    at /= part;
    // mkdir makes one level only, so each prefix is tried from the top down: /a/b/s.toml tries /,
    // /a, then /a/b. EEXIST is the normal answer for levels already there.
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      throw RegistryError("cannot create the folder " + at.string() + " of the store " + storePath +
                          ": " + std::strerror(errno));
    }
  }
}

StoreLock::StoreLock(const std::string& storePath, std::chrono::milliseconds wait,
                     std::chrono::milliseconds told)
    : path_(storePath + ".lock") {
  // Nothing is made where every reader would then refuse the store.
  if (const auto problem = newFileProblem(storePath)) {
    throw RegistryError("registration store " + storePath + " would be " + problem->problem +
                        ", so no reader would use it; nothing is made there" +
                        (problem->fix.empty() ? "" : "; run " + problem->fix));
  }
  makeStoreFolder(storePath);
  // O_NOFOLLOW makes a link in the lock's place fail to open. O_CLOEXEC matters because a flock
  // lasts while any copy of its descriptor is open: a program started meanwhile would otherwise
  // keep the lock.
  fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  const int fd = fd_.get();
  if (fd < 0) fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(path_ + ": not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    fail(path_ + ": owned by another user (uid " + std::to_string(st.st_uid) +
         "), who could hold it for ever; remove it, and register again");
  }
  // A lock an earlier release made readable by all is made private.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) fail(std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  // The deadline is tested only after a failed attempt, so a wait of zero still tries once. Pauses
  // run 1, 2, 4, 8, 16, then 20 ms; the last may pass the deadline, but one more attempt follows
  // it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail(std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      fail("held by another process" +
           (told.count() > 0 ? " for more than " + std::to_string(told.count() / 1000) + " seconds"
                             : std::string()) +
           " (fuser -v " + path_ + " shows which)");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

std::string linkTarget(const std::string& path) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path at(path);
  // The bound ends a circle of links. The last pass can only confirm a target, so 39 links in a
  // row are followed and 40 are refused.
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at.string();
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) throw RegistryError("cannot follow the link " + at.string() + ": " + ec.message());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  throw RegistryError("the store " + path + " is reached through too many links");
}

void writeAtomically(const std::string& path, const std::string& content, mode_t mode) {
  makeStoreFolder(path);
  try {
    replaceFile(path, content, mode);
  } catch (const FileError& e) {
    throw RegistryError(std::string("cannot write the store: ") + e.what(), e.systemError());
  }
}

std::string userConfigFolder() {
  if (std::string x = envOrEmpty("XDG_CONFIG_HOME"); !x.empty()) return x + "/kppool";
  std::string home = envOrEmpty("HOME");
  if (home.empty()) {
    passwd pw{};
    passwd* found = nullptr;
    std::array<char, 4096> buf{};
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_dir points into buf and is copied while buf lives.
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return home + "/.config/kppool";
}

std::string registryPath() {
  if (std::string p = envOrEmpty("KP_REGISTRY"); !p.empty()) return p;
  return userConfigFolder() + "/registry.toml";
}

std::optional<std::string> readStoreText(const std::string& path) {
  // Non-blocking, so that a FIFO left in the store's place cannot stall the open.
  const Descriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = opened.get();
  if (fd < 0) {
    // Only a missing file counts as no store; a denied open raises, so an unreadable store is not
    // taken for an absent one.
    if (errno == ENOENT) return std::nullopt;
    throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw RegistryError("registration store " + path + " is not a regular file");
  }
  // Whoever may change the store, or put another in its place, chooses the
  // libraries this process loads.
  if (const auto problems = trustProblems(path, &st); !problems.empty()) {
    const TrustProblem& p = problems.front();
    throw RegistryError("registration store " + path + " is " + p.problem + ", so it is not used" +
                        (p.fix.empty() ? "" : "; run " + p.fix));
  }
  // One byte past the cap is enough to know the store is too large.
  std::string text;
  std::array<char, 8192> buf{};
  // The cap is tested before each read, so the text can pass it by up to one buffer: at most
  // 1,048,576 + 8,192 bytes. Nothing is raised for size here; the caller has to compare the length
  // with kMaxStoreBytes.
  while (text.size() <= kMaxStoreBytes) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> storeLockProblem(const std::string& storePath) {
  try {
    // Asked after a writer gave up, which waited kStoreLockWait.
    const StoreLock lock(linkTarget(storePath), std::chrono::milliseconds(0), kStoreLockWait);
    return std::nullopt;
  } catch (const RegistryError& e) {
    return e.what();
  }
}

}  // namespace kp::platform::host
