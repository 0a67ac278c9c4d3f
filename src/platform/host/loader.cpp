// The host's loader of component libraries (see loader.h): the libraries this
// library opened, by path, and their entry points, under one lock.
#include "platform/host/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app_info.h"
#include "platform/host/elf_exports.h"
#include "platform/host/files.h"

namespace kp::platform::host {

[[noreturn]] void cannotCreate(const std::string& why) {
  Text description = platformErrorText(errc::kCannotCreateObject);
  description += u": ";
  description += fromUtf8(why);
  throw Error(errc::kCannotCreateObject, Text(kProjectName), std::move(description));
}

namespace {

// A run path entry with $ORIGIN (or ${ORIGIN}) put as the loader puts it: the
// folder of the library.
std::string expandedOrigin(const std::string& entry, const std::string& origin) {
  std::string out = entry;
  for (const std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
    for (std::size_t at; (at = out.find(token)) != std::string::npos;) {
      out.replace(at, token.size(), origin);
    }
  }
  return out;
}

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
  // Whoever may change the file, or put another in its place, chooses the code
  // this process runs.
  if (const auto problems = trustProblems(path); !problems.empty()) {
    const TrustProblem& p = problems.front();
    if (p.kind == TrustProblem::Kind::NotRegular) {
      return LibraryRefusal{"the library " + path + " is not a regular file",
                            "register the component library file itself: kppool register PATH"};
    }
    return LibraryRefusal{"the library " + path + " is " + p.problem + ", so it is not loaded",
                          p.fix};
  }
  ElfLinkage linkage;
  try {
    linkage = readLinkage(path);
  } catch (const ElfError& e) {
    return LibraryRefusal{"the library " + path + " cannot be loaded (" + e.what() + ")", rebuild};
  }
  for (const std::string_view name : required) {
    if (!linkage.exports.contains(name)) {
      return LibraryRefusal{"the library " + path + " exports no " + std::string(name),
                            "it is not a component library: " + rebuild};
    }
  }
  // The loader looks in the run path for the libraries this one needs, and runs
  // what it finds there: whoever may put a library in one of its folders chooses
  // code this process runs.
  std::error_code ec;
  const std::string origin = std::filesystem::canonical(path, ec).parent_path().string();
  for (const std::string& entry : linkage.runPath) {
    const std::string folder =
        expandedOrigin(entry, ec ? std::filesystem::path(path).parent_path().string() : origin);
    const std::string named = "the library " + path + " has the run path entry \"" + entry + "\"" +
                              (folder == entry ? "" : " (" + folder + ")");
    if (folder.find('$') != std::string::npos) {
      return LibraryRefusal{
          named + ", which names a folder this check cannot tell, so it is not loaded",
          "build the library without it (-Wl,-rpath with plain folders or $ORIGIN)"};
    }
    if (const auto problem = libraryFolderProblem(folder)) {
      return LibraryRefusal{
          named + ", where another user could put a library it loads: " + problem->problem +
              ", so it is not loaded",
          problem->fix.empty() ? "build the library without that entry" : problem->fix};
    }
  }
  return std::nullopt;
}

EntryPoints loadLibrary(const std::string& path) {
  const std::lock_guard lock(loaderMutex());
  return loadLocked(path);
}

ObjectRef classObject(const std::string& path, const std::string& clsid, int32_t& rc) {
  const std::lock_guard lock(loaderMutex());
  const EntryPoints e = loadLocked(path);
  Object* raw = nullptr;
  rc = e.getClassObject(clsid.c_str(), &raw);
  return ObjectRef::adopt(raw);
}

namespace {

// The thread running a pass of this loader, with its lock held; none when idle.
std::atomic<std::thread::id>& passThread() {
  static std::atomic<std::thread::id> t;
  return t;
}

// With the loader's lock held: closes every library whose DllCanUnloadNow allows
// it (which in turn closes what that library loaded; see canUnloadNow).
int closeUnusedLocked() noexcept {
  passThread().store(std::this_thread::get_id());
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
  passThread().store(std::thread::id());
  return closed;
}

}  // namespace

int freeUnusedLibraries() noexcept {
  const std::lock_guard lock(loaderMutex());
  return closeUnusedLocked();
}

bool releaseLoadedLibraries() noexcept {
  // A pass of this loader already on this thread (a library that loaded itself, or
  // two that loaded each other) holds the lock; another thread's pass or load is
  // waited for by no one: "not now" is always a safe answer, and is asked again.
  if (passThread().load() == std::this_thread::get_id()) return false;
  const std::unique_lock lock(loaderMutex(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  closeUnusedLocked();
  // One without DllCanUnloadNow stays loaded for good anyway: it holds nothing up.
  return std::none_of(loaded().begin(), loaded().end(),
                      [](const auto& entry) { return entry.second.entry.canUnloadNow != nullptr; });
}

}  // namespace kp::platform::host
