// The host's loader of component libraries: opens each library once (cached by
// path), finds its entry points, and closes those that say they may be unloaded.
#pragma once

#include <string>

#include "platform/host/server.h"

namespace kp::platform::host {

struct EntryPoints {
  RegisterServerFn registerServer = nullptr;    // may be null
  RegisterServerFn unregisterServer = nullptr;  // may be null
  GetClassObjectFn getClassObject = nullptr;    // never null
  CanUnloadNowFn canUnloadNow = nullptr;        // may be null: never unloaded
};

// The entry points of a library, loading it on first use. Raises the platform's
// cannot-create error (429) naming the path when it cannot be loaded or has no
// DllGetClassObject. The library stays loaded until freeUnusedLibraries.
EntryPoints loadLibrary(const std::string& path);

// Closes every cached library whose DllCanUnloadNow allows it; returns how many.
int freeUnusedLibraries() noexcept;

}  // namespace kp::platform::host
