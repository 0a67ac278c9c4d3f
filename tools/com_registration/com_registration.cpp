// com_registration: writes, for each component library of the build, what is made
// from its registration rows beside the DLL's own DllRegisterServer: the
// installer's registry entries (a WiX include of RegistryValue elements) and the
// registration-free assembly manifest. It is built for the same width from the
// same descriptions as the DLLs, and the build runs it under Wine.
//
//   com_registration OUTDIR
//
// writes per library OUTDIR/<dll>.registry.wxi (the rows of the DLL's own
// component), OUTDIR/<dll>.shared.registry.wxi (the rows both widths share),
// OUTDIR/<dll>.keys (the keys without a value), OUTDIR/<dll>.cleared (the keys
// cleared before the rows are written) and OUTDIR/<assembly>.manifest.
#include <cstdio>
#include <string>
#include <string_view>

#include "component/pool_server.h"
#include "data_server.h"
#include "kp/version.h"
#include "platform/registration_rows.h"

namespace {

using kp::platform::RegistryRow;
using kp::platform::ServerDescription;
using kp::platform::Width;

constexpr Width kWidth = sizeof(void*) == 8 ? Width::x64 : Width::x86;

struct Library {
  const ServerDescription& description;
  std::string_view file;      // the DLL's file name, also its file id in the package
  std::string_view assembly;  // the name of its registration-free assembly
};

const Library kLibraries[] = {
    {kp::component::kPoolServer, KP_POOL_DLL_NAME, "KpPoolManager.Com"},
    {kp::peers::kDataServer, KP_DATA_DLL_NAME, "KpDataServices.Com"},
};

std::string xmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The installer formats registry keys and values: brackets name properties, and
// a value that starts with '#' is read as a number.
std::string installerText(std::string_view text, bool isValue) {
  std::string out = isValue && !text.empty() && text.front() == '#' ? "#" : "";
  for (const char c : text) {
    if (c == '[') {
      out += "[\\[]";
    } else if (c == ']') {
      out += "[\\]]";
    } else {
      out += c;
    }
  }
  return out;
}

// The installer's registry entries of one part of a library's rows: its own
// (shared false: the DLL's component) or those both widths share (the shared
// component, the same in both packages, whose key path is its first entry).
// Rows of a key alone are left to keyList: wixl writes no such entry.
std::string registryInclude(const Library& library, bool shared) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- Written by com_registration from the library's registration rows: do not edit. -->\n"
      "<Include>\n";
  bool first = true;
  for (const RegistryRow& row : registrationRows(library.description, kWidth)) {
    if (row.shared != shared || row.keyOnly) continue;
    out += "  <RegistryValue Root=\"HKCR\" Key=\"" + xmlText(installerText(row.key, false)) + "\"";
    if (!row.name.empty()) out += " Name=\"" + xmlText(installerText(row.name, false)) + "\"";
    const std::string value =
        row.isModulePath ? "[#" + std::string(library.file) + "]" : installerText(row.value, true);
    out += " Type=\"string\" Value=\"" + xmlText(value) + "\"";
    if (shared && first) out += " KeyPath=\"yes\"";
    out += "/>\n";
    first = false;
  }
  return out + "</Include>\n";
}

// The keys that carry no value, one a line, for build-msi.sh to add to the
// Registry table of the DLL's component (as keys made at install and removed at
// uninstall), since wixl writes no such row.
std::string keyList(const Library& library) {
  std::string out;
  for (const RegistryRow& row : registrationRows(library.description, kWidth)) {
    if (row.keyOnly) out += installerText(row.key, false) + "\n";
  }
  return out;
}

// The keys that the install clears before it writes the rows, one a line, for
// build-msi.sh to add to the RemoveRegistry table of the DLL's component.
std::string clearedList(const Library& library) {
  std::string out;
  for (const std::string& key : kp::platform::clearedKeys(library.description, kWidth)) {
    out += installerText(key, false) + "\n";
  }
  return out;
}

std::string manifest(const Library& library) {
  const ServerDescription& d = library.description;
  const std::string lib(d.typeLibId);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!-- Written by com_registration from the library's description: do not edit. -->\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <assemblyIdentity type=\"win32\" name=\"" +
      xmlText(library.assembly) + "\" version=\"" KP_VERSION_TEXT "\" processorArchitecture=\"" +
      (kWidth == Width::x64 ? "amd64" : "x86") + "\"/>\n  <file name=\"" + xmlText(library.file) +
      "\">\n";
  if (!lib.empty()) {
    out += "    <typelib tlbid=\"" + lib + "\" version=\"" + xmlText(d.typeLibVersion) +
           "\" helpdir=\"\"/>\n";
  }
  for (const kp::platform::ServerClass& c : d.classes) {
    out += "    <comClass clsid=\"" + xmlText(c.clsid) + "\" progid=\"" + xmlText(c.progId) +
           "\" threadingModel=\"" + std::string(kp::platform::kThreadingModel) + "\"";
    if (!lib.empty()) out += " tlbid=\"" + lib + "\"";
    out += " description=\"" + xmlText(c.description) + "\"/>\n";
  }
  out += "  </file>\n";
  for (const kp::platform::ServerInterface& i : d.interfaces) {
    out += "  <comInterfaceExternalProxyStub name=\"" + xmlText(i.name) + "\" iid=\"" +
           xmlText(i.iid) + "\" proxyStubClsid32=\"" +
           std::string(kp::platform::kTypeLibMarshaller) + "\" tlbid=\"" + lib + "\"/>\n";
  }
  return out + "</assembly>\n";
}

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "com_registration: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: com_registration OUTDIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  for (const Library& library : kLibraries) {
    const std::string file(library.file);
    if (!writeFile(dir + file + ".registry.wxi", registryInclude(library, false)) ||
        !writeFile(dir + file + ".shared.registry.wxi", registryInclude(library, true)) ||
        !writeFile(dir + file + ".keys", keyList(library)) ||
        !writeFile(dir + file + ".cleared", clearedList(library)) ||
        !writeFile(dir + std::string(library.assembly) + ".manifest", manifest(library))) {
      return 1;
    }
  }
  return 0;
}
