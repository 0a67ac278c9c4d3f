// File services the logic needs, provided by the binding: where this library's own
// file lies, and reading a file that must be private to its owner.
#pragma once

#include <stdexcept>
#include <string>

namespace kp::platform {

// Refusal to read a file, with a reason fit for a person (never the content).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder that holds the library (or program) this code is linked into.
std::string ownModuleDirectory();

// The whole content of a file that only its owner may read or write. Raises
// FileError when the file is missing, unreadable, or open to group or others.
std::string readPrivateFile(const std::string& path);

// Who may read a file written here: its owner only (0600), or everyone (0644).
enum class FileAccess { OwnerOnly, Readable };

// Writes a file through a fresh temporary beside it and a rename, so a reader
// sees the old content or the new, never a part. Raises FileError.
void writeFileAtomically(const std::string& path, const std::string& content, FileAccess access);

// Writes a file that only its owner may read or write, replacing it atomically.
inline void writePrivateFile(const std::string& path, const std::string& content) {
  writeFileAtomically(path, content, FileAccess::OwnerOnly);
}

}  // namespace kp::platform
