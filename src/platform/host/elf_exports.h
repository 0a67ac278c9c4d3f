// The functions a shared library exports, read from its ELF dynamic symbol table
// without loading it: dlopen runs a library's constructors before anyone can ask
// it for a symbol, so a library that is not a component must be refused first.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

namespace kp::platform::host {

// The file is not an ELF shared object of this machine, or its tables are broken;
// what() says which, without the path.
class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The names of the functions defined and exported (global or weak, default or
// protected visibility) by the shared object at path. Raises ElfError.
std::set<std::string, std::less<>> exportedFunctions(const std::string& path);

}  // namespace kp::platform::host
