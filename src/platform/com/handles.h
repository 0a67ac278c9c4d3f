// Owners of the system's plain handles: kernel objects, memory from LocalAlloc or
// the process heap, registry keys. Each is given back when its holder ends.
#pragma once

#include "platform/com/win_sdk.h"
#include "platform/unique_resource.h"

namespace kp::platform::com {

// A kernel object's handle (a token, a file); both null and INVALID_HANDLE_VALUE
// own nothing, as the calls that make handles answer either.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool isValid(HANDLE h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void close(HANDLE h) noexcept { CloseHandle(h); }
};
class Handle : public UniqueResource<KernelHandleTraits> {
 public:
  using UniqueResource::UniqueResource;
  // Closes now: false when the close fails (the last error says why).
  bool close() noexcept {
    const HANDLE h = detach();
    return !KernelHandleTraits::isValid(h) || CloseHandle(h) != 0;
  }
};

// Memory the system hands out with LocalAlloc (texts, security descriptors).
template <class T>
struct LocalMemoryTraits {
  using Handle = T*;
  static T* invalid() noexcept { return nullptr; }
  static void close(T* p) noexcept { LocalFree(p); }
};
template <class T>
using LocalPtr = UniqueResource<LocalMemoryTraits<T>>;

// Memory from the process heap (HeapAlloc), as some of Wine's calls hand it out.
template <class T>
struct ProcessHeapTraits {
  using Handle = T*;
  static T* invalid() noexcept { return nullptr; }
  static void close(T* p) noexcept { HeapFree(GetProcessHeap(), 0, p); }
};
template <class T>
using HeapPtr = UniqueResource<ProcessHeapTraits<T>>;

// An open registry key.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static HKEY invalid() noexcept { return nullptr; }
  static void close(HKEY key) noexcept { RegCloseKey(key); }
};
using RegistryKey = UniqueResource<RegistryKeyTraits>;

}  // namespace kp::platform::com
