// A library's COM registration as rows under HKEY_CLASSES_ROOT (key, value name,
// value), expanded from its description. DllRegisterServer writes exactly these
// rows, and the build turns the same rows into the installer's registry table and
// the registration-free manifest, so the three cannot drift apart. Portable: the
// module's own path is a marker the writer fills in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/server_description.h"

namespace kp::platform {

// The type-library marshaller, which carries calls to a dual interface across
// apartments from the type library's description of it.
inline constexpr std::string_view kTypeLibMarshaller = "{00020424-0000-0000-C000-000000000046}";
// Every class of ours lives in a single-threaded apartment.
inline constexpr std::string_view kThreadingModel = "Apartment";

// Where the type library is filed, by the width of the module that holds it.
enum class Width { x86, x64 };

inline constexpr std::string_view sysKindKey(Width width) {
  return width == Width::x64 ? "win64" : "win32";
}

struct RegistryRow {
  std::string key;            // under HKEY_CLASSES_ROOT
  std::string name;           // empty: the key's default value
  std::string value;          // ignored when isModulePath
  bool isModulePath = false;  // the value is the full path of the module's file
};

// The rows of a library, in the order they are written: the type library, its
// interfaces, then each class with its ProgID. No HELPDIR: the library ships no
// help files, and an empty folder would only send a browser to look in the
// current one.
inline std::vector<RegistryRow> registrationRows(const ServerDescription& d, Width width) {
  std::vector<RegistryRow> rows;
  const auto text = [&rows](std::string key, std::string_view name, std::string_view value) {
    rows.push_back({std::move(key), std::string(name), std::string(value), false});
  };
  const auto modulePath = [&rows](std::string key) {
    rows.push_back({std::move(key), {}, {}, true});
  };
  if (!d.typeLibId.empty()) {
    const std::string lib =
        "TypeLib\\" + std::string(d.typeLibId) + "\\" + std::string(d.typeLibVersion);
    text(lib, {}, d.typeLibDescription);
    text(lib + "\\FLAGS", {}, "0");
    modulePath(lib + "\\0\\" + std::string(sysKindKey(width)));
    for (const ServerInterface& i : d.interfaces) {
      const std::string key = "Interface\\" + std::string(i.iid);
      text(key, {}, i.name);
      text(key + "\\ProxyStubClsid", {}, kTypeLibMarshaller);
      text(key + "\\ProxyStubClsid32", {}, kTypeLibMarshaller);
      text(key + "\\TypeLib", {}, d.typeLibId);
      text(key + "\\TypeLib", "Version", d.typeLibVersion);
    }
  }
  for (const ServerClass& c : d.classes) {
    const std::string key = "CLSID\\" + std::string(c.clsid);
    text(key, {}, c.description);
    modulePath(key + "\\InprocServer32");
    text(key + "\\InprocServer32", "ThreadingModel", kThreadingModel);
    text(key + "\\ProgID", {}, c.progId);
    text(std::string(c.progId), {}, c.description);
    text(std::string(c.progId) + "\\CLSID", {}, c.clsid);
  }
  return rows;
}

// The keys that hold every row, each removed whole on unregistration: a class's
// key and its ProgID's, the type library's and each interface's.
inline std::vector<std::string> registrationRoots(const ServerDescription& d) {
  std::vector<std::string> roots;
  for (const ServerClass& c : d.classes) {
    roots.push_back(std::string(c.progId));
    roots.push_back("CLSID\\" + std::string(c.clsid));
  }
  if (!d.typeLibId.empty()) {
    roots.push_back("TypeLib\\" + std::string(d.typeLibId));
    for (const ServerInterface& i : d.interfaces) {
      roots.push_back("Interface\\" + std::string(i.iid));
    }
  }
  return roots;
}

}  // namespace kp::platform
