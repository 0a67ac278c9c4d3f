// The host's loader of component libraries: opens each library once (cached by
// path), finds its entry points, and closes those that say they may be unloaded.
// Each component library has a loader of its own (the host layer is linked into
// it), for the peers it creates.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/server.h"

namespace kp::platform::host {

struct EntryPoints {
  RegisterServerFn registerServer = nullptr;    // may be null
  RegisterServerFn unregisterServer = nullptr;  // may be null
  GetClassObjectFn getClassObject = nullptr;    // never null
  CanUnloadNowFn canUnloadNow = nullptr;        // may be null: never unloaded
};

// Why a library must not be loaded, found without loading it (loading runs its
// constructors): it is missing, not a regular file, another user could change it
// or its folders (trustProblems), it is not a shared object of this machine, it
// lacks one of the required entry points, or an entry of its run path (RUNPATH
// or RPATH, $ORIGIN put as the loader puts it) is a folder another user could
// put a library into (libraryFolderProblem). reason names the path; fix is a
// step for a person to take.
struct LibraryRefusal {
  std::string reason;
  std::string fix;
};
std::optional<LibraryRefusal> libraryRefusal(const std::string& path,
                                             std::initializer_list<std::string_view> required = {
                                                 kGetClassObjectName});

// The entry points of a library, loading it on first use. Raises the platform's
// cannot-create error (429) naming the path when it is refused (libraryRefusal),
// cannot be loaded or has no DllGetClassObject. The library stays loaded until
// freeUnusedLibraries.
EntryPoints loadLibrary(const std::string& path);

// The class object of the class clsid from the library at path (loadLibrary),
// got under the loader's lock so that no other thread's freeUnusedLibraries can
// close the library in between; once the factory is alive the library refuses to
// be unloaded. rc is DllGetClassObject's answer.
ObjectRef classObject(const std::string& path, const std::string& clsid, int32_t& rc);

// Raises the platform's cannot-create error (429), its description saying why.
[[noreturn]] void cannotCreate(const std::string& why);

// Closes every cached library whose DllCanUnloadNow allows it; returns how many.
int freeUnusedLibraries() noexcept;

// For a library's own DllCanUnloadNow, before it says yes: closes what this
// library's loader opened and may be unloaded, and says whether nothing that
// could ever be unloaded is left open. Once the library is gone nothing could
// close what it opened. False, closing nothing, while this loader is busy
// (another thread loading or freeing, or a pass of its own on this thread).
bool releaseLoadedLibraries() noexcept;

}  // namespace kp::platform::host
