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

// Writes a file that only its owner may read or write, replacing it atomically.
void writePrivateFile(const std::string& path, const std::string& content);

}  // namespace kp::platform
