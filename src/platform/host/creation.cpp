// Creation by ProgID on Linux: the registration store names the class id and its
// library; the loader opens the library once and asks its class factory for an
// instance. Every failure becomes the cannot-create error, saying what is wrong.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/app_info.h"
#include "platform/creation.h"
#include "platform/host/elf_exports.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"

namespace kp::platform {
namespace host {
namespace {

struct Loaded {
  void* handle;
  EntryPoints entry;
};

std::mutex& loaderMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, Loaded>& loaded() {
  static std::map<std::string, Loaded> m;
  return m;
}

[[noreturn]] void cannotCreate(const std::string& why) {
  Text description = platformErrorText(errc::kCannotCreateObject);
  description += u": ";
  description += fromUtf8(why);
  throw Error(errc::kCannotCreateObject, Text(kProjectName), std::move(description));
}

template <class Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

// With the loader's lock held.
EntryPoints loadLocked(const std::string& path) {
  if (const auto it = loaded().find(path); it != loaded().end()) return it->second.entry;
  if (const auto refusal = libraryRefusal(path)) cannotCreate(refusal->reason);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    cannotCreate("the library " + path + " cannot be loaded (" +
                 (why != nullptr ? std::string(why) : std::string("unknown reason")) + ")");
  }
  EntryPoints e;
  e.registerServer = symbol<RegisterServerFn>(handle, kRegisterServerName);
  e.unregisterServer = symbol<RegisterServerFn>(handle, kUnregisterServerName);
  e.getClassObject = symbol<GetClassObjectFn>(handle, kGetClassObjectName);
  e.canUnloadNow = symbol<CanUnloadNowFn>(handle, kCanUnloadNowName);
  if (e.getClassObject == nullptr) {
    dlclose(handle);
    cannotCreate("the library " + path + " exports no " + kGetClassObjectName);
  }
  loaded().emplace(path, Loaded{handle, e});
  return e;
}

// The class object of a class, got under the loader's lock so that no other
// thread's freeUnusedLibraries can close the library in between; once the factory
// is alive the library refuses to be unloaded.
ObjectRef classObject(const std::string& path, const std::string& clsid, int32_t& rc) {
  const std::lock_guard lock(loaderMutex());
  const EntryPoints e = loadLocked(path);
  Object* raw = nullptr;
  rc = e.getClassObject(clsid.c_str(), &raw);
  return ObjectRef::adopt(raw);
}

}  // namespace

std::optional<LibraryRefusal> libraryRefusal(const std::string& path,
                                             std::initializer_list<std::string_view> required) {
  const std::string rebuild = "rebuild the library, or register the component library meant";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return LibraryRefusal{
        "the library " + path + " cannot be loaded (" + std::strerror(errno) + ")",
        "build the library, or register it where it now lies: kppool register PATH"};
  }
  // Whoever may write the file chooses the code this process runs.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::ostringstream why;
    why << "the library " << path << " is writable by group or others (mode 0" << std::oct
        << (st.st_mode & 0777) << "), so it is not loaded";
    return LibraryRefusal{why.str(), "chmod go-w " + path};
  }
  try {
    const auto exported = exportedFunctions(path);
    for (const std::string_view name : required) {
      if (!exported.contains(name)) {
        return LibraryRefusal{"the library " + path + " exports no " + std::string(name),
                              "it is not a component library: " + rebuild};
      }
    }
  } catch (const ElfError& e) {
    return LibraryRefusal{"the library " + path + " cannot be loaded (" + e.what() + ")", rebuild};
  }
  return std::nullopt;
}

EntryPoints loadLibrary(const std::string& path) {
  const std::lock_guard lock(loaderMutex());
  return loadLocked(path);
}

int freeUnusedLibraries() noexcept {
  const std::lock_guard lock(loaderMutex());
  int closed = 0;
  for (auto it = loaded().begin(); it != loaded().end();) {
    const CanUnloadNowFn canUnload = it->second.entry.canUnloadNow;
    if (canUnload != nullptr && canUnload() == kOk) {
      dlclose(it->second.handle);
      it = loaded().erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  return closed;
}

namespace {

// The store as last read, kept while its file stays the same, so that creation
// does not parse the store on every call. A failed read is kept the same way: a
// broken store is not parsed again at every creation. Any change of the file (a
// register or unregister, by this process or another, an edit or a chmod) shows in
// its identity and reloads it.
struct CachedStore {
  std::string path;
  struct stat identity {};
  bool exists = false;
  Registry registry;
  std::optional<std::string> failure;  // the RegistryError of the last read
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The class id and record of a ProgID, from the store at path.
struct Found {
  std::optional<std::string> clsid;
  std::optional<ClassRecord> record;
};

Found lookUp(const std::string& path, const std::string& progId) {
  static std::mutex m;
  static CachedStore cache;
  const std::lock_guard lock(m);
  struct stat now {};
  const bool exists = ::stat(path.c_str(), &now) == 0;
  if (cache.path != path || cache.exists != exists || (exists && !sameFile(now, cache.identity))) {
    cache.path = path;
    cache.exists = exists;
    cache.identity = now;
    try {
      cache.registry = Registry::load(path);
      cache.failure.reset();
    } catch (const RegistryError& e) {
      cache.registry = Registry();
      cache.failure = e.what();
    }
  }
  if (cache.failure) throw RegistryError(*cache.failure);
  Found found;
  found.clsid = cache.registry.classIdOf(progId);
  if (found.clsid) {
    if (const ClassRecord* r = cache.registry.findClass(*found.clsid)) found.record = *r;
  }
  return found;
}

}  // namespace

}  // namespace host

ObjectRef createObject(TextView progId) {
  const std::string name = toUtf8(progId);
  const std::string store = host::registryPath();
  host::Found found;
  try {
    found = host::lookUp(store, name);
  } catch (const host::RegistryError& e) {
    host::cannotCreate(e.what());
  }
  const auto& clsid = found.clsid;
  if (!clsid) host::cannotCreate("the ProgID " + name + " is not registered in " + store);
  const auto& record = found.record;
  if (!record) {
    host::cannotCreate("the ProgID " + name + " names the class " + *clsid +
                       ", which has no library registered in " + store);
  }
  int32_t rc = 0;
  const ObjectRef factory = host::classObject(record->server, *clsid, rc);
  if (rc != host::kOk || !factory) {
    host::cannotCreate("the library " + record->server + " does not serve the class " + *clsid +
                       " of the ProgID " + name);
  }
  try {
    Variant made = call(factory, u"CreateInstance", CallKind::Method);
    if (made.isObject() && made.objectValue()) return made.objectValue();
  } catch (const Error& e) {
    host::cannotCreate("the class factory of " + name + " failed: " + toUtf8(e.description()));
  }
  host::cannotCreate("the class factory of " + name + " returned no object");
}

}  // namespace kp::platform
