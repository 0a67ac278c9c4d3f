// File services the logic needs, provided by the binding (binding.h names where):
// where this library's own file lies, and reading a file that must be private to
// its owner.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kp::platform {

// Refusal to read a file, with a reason fit for a person (never the content), and
// the system's error number when the system gave the reason (errno on POSIX).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  FileError(const std::string& what, int systemError)
      : std::runtime_error(what), systemError_(systemError) {}
  int systemError() const noexcept { return systemError_; }

 private:
  int systemError_ = 0;
};

// The folder that holds the library (or program) this code is linked into.
std::string ownModuleDirectory();

// A file that already exists where a new one was to be created.
class FileExists : public FileError {
 public:
  using FileError::FileError;
};

// The whole content of a regular file that only its owner may read or write, and
// that belongs to this user or to the administrator. Raises FileError when the
// file is missing, unreadable, not a regular file, owned by someone else, open to
// group or others, replaceable by another user (on POSIX: through a folder on its
// way that another user may change), or larger than maxBytes (reading stops there).
std::string readPrivateFile(const std::string& path, std::size_t maxBytes);

// The whole content of a regular file, whoever may read it, never reading more
// than maxBytes + 1 bytes and without opening a device, a pipe or a FIFO. Raises
// FileError ("P: not a regular file", "P: larger than N bytes", "P: no such file").
std::string readRegularFile(const std::string& path, std::size_t maxBytes);

// Who may read a file written here: its owner only (0600), or everyone (0644).
enum class FileAccess { OwnerOnly, Readable };

// Writes a file through a fresh temporary beside it and a rename, so a reader
// sees the old content or the new, never a part. Raises FileError.
void writeFileAtomically(const std::string& path, const std::string& content, FileAccess access);

// Creates a new file that only its owner may read or write, written in full and
// flushed to disk; of several writers racing for one path exactly one succeeds.
// Raises FileExists when the path is taken (also by a link), FileError otherwise.
void createPrivateFile(const std::string& path, const std::string& content);

// Writes a file that only its owner may read or write, replacing it atomically.
inline void writePrivateFile(const std::string& path, const std::string& content) {
  writeFileAtomically(path, content, FileAccess::OwnerOnly);
}

}  // namespace kp::platform
