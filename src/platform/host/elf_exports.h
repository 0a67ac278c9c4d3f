// The functions a shared library exports, read from its ELF dynamic symbol table
// without loading it: dlopen runs a library's constructors before anyone can ask
// it for a symbol, so a library that is not a component must be refused first.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kp::platform::host {

// The file is not an ELF shared object of this machine, or its tables are broken;
// what() says which, without the path.
class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the loader takes from a shared object before it runs any of its code.
struct ElfLinkage {
  // The names of the functions defined and exported (global or weak, default or
  // protected visibility).
  std::set<std::string, std::less<>> exports;
  // The folders the loader searches for the libraries it needs, as written (with
  // $ORIGIN and the like): the entries of DT_RUNPATH, then of DT_RPATH, in order.
  std::vector<std::string> runPath;
};

// The exports and run path of the shared object at path. Raises ElfError.
ElfLinkage readLinkage(const std::string& path);

// readLinkage(path).exports.
std::set<std::string, std::less<>> exportedFunctions(const std::string& path);

}  // namespace kp::platform::host
