// What the subcommands share: the libraries this build made, registration of a
// library through its own entry points, and the store's view of a ProgID.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kp/data_services_idl.h"
#include "kp/idl_ids.h"

namespace kp::tools {

// The ProgIDs, as the sources publish them (each generated from a string literal, so
// terminated).
inline constexpr const char* kPoolProgId = idl::kProgIdPool.data();
inline constexpr const char* kPeerProgId = peers::idl::kProgIdData.data();

// A failure to tell the user in one sentence; the subcommand ends with exit 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The libraries that came with this program: installed beside it, or built with it.
std::string builtPoolLibrary();
std::string builtPeerLibrary();

// Whether this is the installed copy of the program, not the build tree's.
bool installedCopy();

// The absolute path, resolved through links when the file exists.
std::string absolutePath(const std::string& path);

// Sets an environment variable for this process (and the libraries it loads).
void setEnv(const char* name, const std::string& value);

// A class a library serves, as the store records it.
struct RegisteredClass {
  std::string progId;
  std::string clsid;
};

// Calls the library's DllRegisterServer or DllUnregisterServer against the store
// named by KP_REGISTRY (or the default store). Answers the classes the store names
// for that library (after registering, before unregistering). Raises ToolError
// when the library cannot be loaded, lacks the entry point, or reports failure.
std::vector<RegisteredClass> registerLibrary(const std::string& library);
std::vector<RegisteredClass> unregisterLibrary(const std::string& library);

// The library the store names for a ProgID; nullopt when it is not registered.
// Raises the store's RegistryError when the store cannot be read.
std::optional<std::string> registeredLibrary(const std::string& progId);

// kppool register / unregister: prints what changed; the exit status.
int runRegister(const std::string& library, bool unregister, std::ostream& out, std::ostream& err);

}  // namespace kp::tools
