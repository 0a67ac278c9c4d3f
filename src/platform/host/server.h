// The in-process server ABI of the Linux host: the four extern "C" entry points every
// component library exports, the class factory they hand out, and helpers that
// implement all four from one description of the library's creatable classes.
//
// Entry points (all return an HRESULT-like int32_t, 0 on success; none throws):
//   int32_t DllRegisterServer();
//       Writes the library's records (ProgID -> CLSID, CLSID -> this library's
//       absolute path, threading model "Apartment", type library if any) to the
//       registration store named by KP_REGISTRY, under the store's lock.
//       systemFailure(errno) when the system refused the store's write (ENOSPC
//       for a full disk; EFBIG when the store would grow past what its readers
//       take, EILSEQ for a library path that is not UTF-8), kRegistrationFailed
//       when the store cannot be read or written otherwise.
//   int32_t DllUnregisterServer();
//       Removes every record DllRegisterServer wrote for this library's classes.
//   int32_t DllGetClassObject(const char* clsid, kp::platform::Object** out);
//       clsid is the text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (letter case
//       ignored). For a creatable class of the library, *out receives a new counted
//       reference to a class factory, which the caller releases; otherwise *out is
//       null and the answer is kClassNotAvailable (kInvalidArgument for null pointers).
//   int32_t DllCanUnloadNow();
//       kOk (may unload) only when no object of the library is alive, the class
//       factories included, no lock on a factory is held, and every library it
//       loaded itself (its peers) could be closed, which it then closes; kFalse
//       otherwise.
//
// The class factory is an ordinary Object with two members, called late bound:
//   "CreateInstance"()          (dispid 1) -> Variant holding the new object
//   "LockServer"(Boolean lock)  (dispid 2) -> Empty; counts in platform::serverLocks()
//
// A library's entry-point file is then a table of ServerClass rows, a
// ServerDescription, and KP_HOST_SERVER_ENTRY_POINTS(description).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dispatch.h"
#include "platform/object.h"
#include "platform/server_description.h"

namespace kp::platform::host {

// Answers of the entry points.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFalse = 1;
inline constexpr int32_t kClassNotAvailable = static_cast<int32_t>(0x80040111u);
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kRegistrationFailed = static_cast<int32_t>(0x80040201u);

// A failure the system gave as an error number (errno), as an answer: the number
// under facility 7, as a Windows error is; systemErrorOf gives it back (0 for any
// other answer).
constexpr int32_t systemFailure(int error) noexcept {
  return static_cast<int32_t>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}
constexpr int systemErrorOf(int32_t answer) noexcept {
  return (static_cast<std::uint32_t>(answer) & 0xFFFF0000u) == 0x80070000u
             ? static_cast<int>(static_cast<std::uint32_t>(answer) & 0xFFFFu)
             : 0;
}

// Dispatch ids of the class factory's members.
inline constexpr DispId kDispCreateInstance = 1;
inline constexpr DispId kDispLockServer = 2;

// The entry points' types, for the loader and for tests that call them directly.
using RegisterServerFn = int32_t (*)();
using GetClassObjectFn = int32_t (*)(const char* clsid, Object** out);
using CanUnloadNowFn = int32_t (*)();

inline constexpr const char* kRegisterServerName = "DllRegisterServer";
inline constexpr const char* kUnregisterServerName = "DllUnregisterServer";
inline constexpr const char* kGetClassObjectName = "DllGetClassObject";
inline constexpr const char* kCanUnloadNowName = "DllCanUnloadNow";

// The library's description is the platform's, which the Windows entry points
// read too; named here for the host's entry-point files.
using platform::CreateFn;
using platform::createInstance;
using platform::ServerClass;
using platform::ServerDescription;
using platform::ServerInterface;

// The class factory handed out by DllGetClassObject.
class ClassFactory final : public Dispatchable<ClassFactory> {
 public:
  static std::span<const Member<ClassFactory>> members();

  explicit ClassFactory(CreateFn create) noexcept : create_(create) {}

  ObjectRef createInstance() const { return create_(); }
  // Counts in platform::serverLocks(), which keeps the library loaded.
  void lockServer(bool lock) const noexcept { platform::lockServer(lock); }

 private:
  CreateFn create_;
};

// The four entry points, implemented from a description. addressInModule is any
// address inside the library (the entry point itself), from which its own file
// path is found.
int32_t registerServer(const ServerDescription& description, const void* addressInModule) noexcept;
int32_t unregisterServer(const ServerDescription& description) noexcept;
int32_t getClassObject(const ServerDescription& description, const char* clsid,
                       Object** out) noexcept;
int32_t canUnloadNow() noexcept;

// The absolute, canonical path of the library (or program) holding an address;
// empty when it cannot be found.
std::string modulePath(const void* addressInModule);

}  // namespace kp::platform::host

// Defines the four exported entry points of a component library from a
// ServerDescription reachable by name at the point of use. Use once per library,
// at namespace scope of a .cpp file.
#define KP_HOST_SERVER_ENTRY_POINTS(description)                                    \
  extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {   \
    return ::kp::platform::host::registerServer(                                    \
        (description), reinterpret_cast<const void*>(&DllRegisterServer));          \
  }                                                                                 \
  extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() { \
    return ::kp::platform::host::unregisterServer((description));                   \
  }                                                                                 \
  extern "C" __attribute__((visibility("default"))) int32_t DllGetClassObject(      \
      const char* clsid, ::kp::platform::Object** out) {                            \
    return ::kp::platform::host::getClassObject((description), clsid, out);         \
  }                                                                                 \
  extern "C" __attribute__((visibility("default"))) int32_t DllCanUnloadNow() {     \
    return ::kp::platform::host::canUnloadNow();                                    \
  }
