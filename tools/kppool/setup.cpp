// Registration through a library's own entry points, and the store's answers.
#include "setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/host/server.h"
#include "platform/text.h"

namespace kp::tools {
namespace {

namespace host = platform::host;

// The classes the store names for a library. Raises the store's RegistryError,
// and ToolError for a file that is no store (which registering must not rewrite).
std::vector<RegisteredClass> classesOf(const std::string& library) {
  std::vector<RegisteredClass> found;
  const std::string path = host::registryPath();
  const host::Registry store = host::Registry::load(path);
  if (const auto refusal = store.rewriteRefusal(path)) throw ToolError(*refusal);
  for (const auto& [progId, clsid] : store.progIds()) {
    const host::ClassRecord* record = store.findClass(clsid);
    if (record != nullptr && record->server == library) found.push_back({progId, clsid});
  }
  return found;
}

host::EntryPoints load(const std::string& library) {
  if (!std::filesystem::exists(library)) throw ToolError("no such library: " + library);
  try {
    return host::loadLibrary(library);
  } catch (const platform::Error& e) {
    throw ToolError(e.what());
  }
}

// What an entry point's failure says: the system's reason it carries, else the
// lock's when another writer held it.
std::string failureReason(int32_t rc, const std::string& path) {
  switch (const int error = host::systemErrorOf(rc)) {
    case 0:
      break;
    case EFBIG:
      return "the store " + path + " would be larger than " + std::to_string(host::kMaxStoreBytes) +
             " bytes, which no reader takes; it is left as it was";
    case EILSEQ:
      return "the library's path is not valid UTF-8, which the store cannot keep; rename it";
    default:
      return "the store " + path + " could not be written: " + std::strerror(error);
  }
  return host::storeLockProblem(path).value_or("the store " + path +
                                               " could not be read or written");
}

std::vector<RegisteredClass> callEntry(const std::string& libraryPath, bool unregister) {
  const std::string library = absolutePath(libraryPath);
  // The store's text is UTF-8: a path of other bytes would be recorded as another.
  if (platform::toUtf8(platform::fromUtf8(library)) != library) {
    throw ToolError(
        "the path of the library is not valid UTF-8, and the "
        "store keeps only UTF-8 paths; rename the library or the folder on its way");
  }
  const char* name = unregister ? host::kUnregisterServerName : host::kRegisterServerName;
  // Checked before loading: loading runs the library's own code.
  if (std::filesystem::exists(library)) {
    if (const auto refusal = host::libraryRefusal(library, {host::kGetClassObjectName, name})) {
      throw ToolError(refusal->reason + " (" + refusal->fix + ")");
    }
  }
  // The store is read first, so that a store the entry point cannot use is named
  // with its reason.
  std::vector<RegisteredClass> classes;
  try {
    classes = classesOf(library);
  } catch (const host::RegistryError& e) {
    throw ToolError(e.what());
  }
  const host::EntryPoints entry = load(library);
  const host::RegisterServerFn fn = unregister ? entry.unregisterServer : entry.registerServer;
  if (fn == nullptr) throw ToolError(library + " exports no " + name);
  const int32_t rc = fn();
  if (rc != host::kOk) {
    const std::string path = host::registryPath();
    throw ToolError(std::string(name) + " of " + library + " failed with " + hex32(rc) + " (" +
                    failureReason(rc, path) + ")");
  }
  try {
    if (!unregister) classes = classesOf(library);
  } catch (const host::RegistryError& e) {
    throw ToolError(e.what());
  }
  return classes;
}

}  // namespace

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  return ec ? std::filesystem::absolute(path).string() : p.string();
}

void setEnv(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    throw ToolError(std::string("cannot set ") + name + " for this process");
  }
}

std::vector<RegisteredClass> registerLibrary(const std::string& library) {
  return callEntry(library, false);
}

std::vector<RegisteredClass> unregisterLibrary(const std::string& library) {
  return callEntry(library, true);
}

std::optional<std::string> registeredLibrary(const std::string& progId) {
  const host::Registry store = host::Registry::load(host::registryPath());
  const auto clsid = store.classIdOf(progId);
  if (!clsid) return std::nullopt;
  const host::ClassRecord* record = store.findClass(*clsid);
  if (record == nullptr) return std::nullopt;
  return record->server;
}

int runRegister(const std::string& library, bool unregister, std::ostream& out, std::ostream& err) {
  try {
    const auto classes = unregister ? unregisterLibrary(library) : registerLibrary(library);
    out << (unregister ? "unregistered " : "registered ") << absolutePath(library)
        << (unregister ? " from " : " in ") << host::registryPath() << '\n';
    if (classes.empty()) out << "  (the store names no class of this library)\n";
    for (const RegisteredClass& c : classes) out << "  " << c.progId << "  " << c.clsid << '\n';
    return 0;
  } catch (const ToolError& e) {
    err << "kppool " << (unregister ? "unregister" : "register") << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kp::tools
