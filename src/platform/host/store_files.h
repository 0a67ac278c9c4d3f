// The registration store's files: where the store lies, its folder, the lock
// beside it, the file a link leads to, and the atomic write; with the error every
// part of the store raises.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/host/descriptor.h"

namespace kp::platform::host {

// The store cannot be read (corrupt) or written; what() names the file and the
// problem. systemError is the system's error number (errno) when the system gave
// the reason; a store too large to be read again is EFBIG, a text that is not
// UTF-8 EILSEQ.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  RegistryError(const std::string& what, int systemError)
      : std::runtime_error(what), systemError_(systemError) {}
  int systemError() const noexcept { return systemError_; }

 private:
  int systemError_ = 0;
};

// The largest store read, and the deepest nesting of its TOML; the store itself is
// three levels deep. Anything beyond is refused before the parser sees it.
inline constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;
inline constexpr int kMaxStoreDepth = 8;

// This user's own folder of kppool's files: $XDG_CONFIG_HOME/kppool, else
// ~/.config/kppool.
std::string userConfigFolder();

// The store's path: $KP_REGISTRY, else registry.toml in userConfigFolder().
std::string registryPath();

// How long a writer waits for the lock of the store before it gives up.
inline constexpr std::chrono::milliseconds kStoreLockWait{5000};

// Why a writer could not take the lock of the store at storePath at once (it is
// held, or belongs to another user); nullopt when it could. Says, after a write
// through another copy of this code failed, whether the lock was the cause (a
// lock held is said to be held for more than kStoreLockWait, as that writer waited).
std::optional<std::string> storeLockProblem(const std::string& storePath);

// Makes the folders of a new store, none of them writable by group or others
// whatever the umask: the store is refused under such a folder.
void makeStoreFolder(const std::string& storePath);

// An exclusive advisory lock on a file beside the store, held for its lifetime.
// The store itself cannot carry the lock: every save replaces it by a rename. The
// file is private to its owner, since whoever can open it can hold the lock, and
// the lock is waited for a bounded time.
class StoreLock {
 public:
  // told: the wait a refusal names (a writer that failed before waited so long).
  StoreLock(const std::string& storePath, std::chrono::milliseconds wait,
            std::chrono::milliseconds told);

 private:
  // The descriptor closes with the lock, here or as the constructor fails.
  [[noreturn]] void fail(const std::string& why) {
    throw RegistryError("cannot lock the registration store (" + path_ + "): " + why);
  }

  std::string path_;
  Descriptor fd_;
};

// Where a store reached through links lies: a save writes that file, so that the
// links stay. A path that is no link, or leads nowhere yet, is itself.
std::string linkTarget(const std::string& path);

// Writes the store at path through a temporary file and a rename, with mode,
// creating its folder. Raises RegistryError.
void writeAtomically(const std::string& path, const std::string& content, mode_t mode);

// The text of the store at path, read up to one byte past kMaxStoreBytes; nullopt
// when there is no file. Raises RegistryError for a file that cannot be read, is
// not a regular file, or that another user could change or replace.
std::optional<std::string> readStoreText(const std::string& path);

}  // namespace kp::platform::host
