// The in-process server of a component library on Windows, from the same
// description the host's entry points read: the class factory, the answers of the
// four exported entry points, and the registration they write and remove. None
// of these lets an exception out.
#pragma once

#include "platform/com/win_sdk.h"

#include "platform/com/module.h"
#include "platform/server_description.h"

namespace kp::platform::com {

// DllGetClassObject: a class factory for a creatable class of the library, *out
// receiving the caller's reference; CLASS_E_CLASSNOTAVAILABLE with *out null for
// any other class id.
HRESULT getClassObject(const platform::ServerDescription& description, REFCLSID clsid, REFIID iid,
                       void** out) noexcept;
// DllCanUnloadNow: S_OK only while no object of the library lives and no factory
// lock is held.
HRESULT canUnloadNow() noexcept;
// DllRegisterServer: writes the description's registration rows (the type
// library, when the library has one, in this module's own file, its interfaces
// with the type-library marshaller, and each class with this module as its
// in-process server and its ProgID). Returns the failing write's HRESULT.
HRESULT registerServer(const platform::ServerDescription& description) noexcept;
// DllUnregisterServer: removes the keys that hold what registerServer wrote.
HRESULT unregisterServer(const platform::ServerDescription& description) noexcept;

}  // namespace kp::platform::com

// The four exported entry points and the library entry routine, which runs no
// component code: it keeps the module's handle and its description. The module's
// .def file exports exactly the four.
#define KP_COM_SERVER_ENTRY_POINTS(description)                               \
  extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {    \
    if (reason == DLL_PROCESS_ATTACH) {                                       \
      ::kp::platform::com::keepModuleHandle(module);                          \
      ::kp::platform::com::keepDescription(description);                      \
    }                                                                         \
    return TRUE;                                                              \
  }                                                                           \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {         \
    return ::kp::platform::com::getClassObject(description, clsid, iid, out); \
  }                                                                           \
  STDAPI DllCanUnloadNow() {                                                  \
    return ::kp::platform::com::canUnloadNow();                               \
  }                                                                           \
  STDAPI DllRegisterServer() {                                                \
    return ::kp::platform::com::registerServer(description);                  \
  }                                                                           \
  STDAPI DllUnregisterServer() {                                              \
    return ::kp::platform::com::unregisterServer(description);                \
  }
