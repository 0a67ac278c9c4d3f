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
  std::string value;          // ignored when isModulePath or keyOnly
  bool isModulePath = false;  // the value is the full path of the module's file
  bool keyOnly = false;       // the key alone, without a value (a marker such as Programmable)
  // The key is one that both registry views of 64-bit Windows share (a ProgID, the
  // type library's version key) and the row is the same for both widths: the two
  // packages hold such rows as one shared component, so removing either width
  // leaves them to the other.
  bool shared = false;
};

// The type library's key, and its version key, which both widths share.
inline std::string typeLibKey(const ServerDescription& d) {
  return "TypeLib\\" + std::string(d.typeLibId);
}
inline std::string typeLibVersionKey(const ServerDescription& d) {
  return typeLibKey(d) + "\\" + std::string(d.typeLibVersion);
}
// Where this width files the type library's path (language-neutral): the one key
// of the type library that a registration of one width owns.
inline std::string typeLibFileKey(const ServerDescription& d, Width width) {
  return typeLibVersionKey(d) + "\\0\\" + std::string(sysKindKey(width));
}

// The keys that a registration clears before it writes the rows, so that nothing
// an earlier registration left beyond them stays (a TreatAs, an
// InprocServer32\Assembly value, a HELPDIR): each class's key and this width's
// file of the type library, which belong to this library alone, and the type
// library's HELPDIR, since it names no help folder.
inline std::vector<std::string> clearedKeys(const ServerDescription& d, Width width) {
  std::vector<std::string> keys;
  for (const ServerClass& c : d.classes) keys.push_back("CLSID\\" + std::string(c.clsid));
  if (!d.typeLibId.empty()) {
    keys.push_back(typeLibVersionKey(d) + "\\HELPDIR");
    keys.push_back(typeLibFileKey(d, width));
  }
  return keys;
}

// The rows of a library, in the order they are written: the type library, its
// interfaces, then each class with its ProgID. No HELPDIR: the library ships no
// help files, and an empty folder would only send a browser to look in the
// current one. A class names its type library and version too, and is marked
// programmable, so that object browsers find its members from the class.
inline std::vector<RegistryRow> registrationRows(const ServerDescription& d, Width width) {
  std::vector<RegistryRow> rows;
  const auto text = [&rows](std::string key, std::string_view name, std::string_view value,
                            bool shared = false) {
    rows.push_back({std::move(key), std::string(name), std::string(value), false, false, shared});
  };
  const auto modulePath = [&rows](std::string key) {
    rows.push_back({std::move(key), {}, {}, true, false, false});
  };
  const auto marker = [&rows](std::string key) {
    rows.push_back({std::move(key), {}, {}, false, true, false});
  };
  const bool hasTypeLib = !d.typeLibId.empty();
  if (hasTypeLib) {
    const std::string lib = typeLibVersionKey(d);
    text(lib, {}, d.typeLibDescription, true);
    text(lib + "\\FLAGS", {}, "0", true);
    modulePath(typeLibFileKey(d, width));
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
    text(key + "\\VersionIndependentProgID", {}, c.progId);
    marker(key + "\\Programmable");
    if (hasTypeLib) {
      text(key + "\\TypeLib", {}, d.typeLibId);
      text(key + "\\Version", {}, d.typeLibVersion);
    }
    text(std::string(c.progId), {}, c.description, true);
    text(std::string(c.progId) + "\\CLSID", {}, c.clsid, true);
  }
  return rows;
}

}  // namespace kp::platform
