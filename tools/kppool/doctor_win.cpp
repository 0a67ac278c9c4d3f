// kppool doctor on Windows: the settings file the pool's DLL reads, with its
// access list; the registration of both classes in this program's registry view
// (its own width); and a pool made by ProgID, secured, bound with those settings
// and used once. One line per finding, and a fix under each failure. Settings are
// validated but never shown: no key byte is printed.
#include "platform/com/win_sdk.h"

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "component/class_ids.h"
#include "console.h"
#include "data.h"
#include "doctor.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/file_privacy.h"
#include "platform/com/handles.h"
#include "platform/creation.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/latebound.h"
#include "platform/text.h"
#include "security/errors.h"
#include "security/settings.h"
#include "setup.h"

namespace kp::tools {

// The DLLs beside this program, where the installer and the build put them.
std::string builtPoolLibrary() {
  return platform::ownModuleDirectory() + "\\KpPoolManager.dll";
}
std::string builtPeerLibrary() {
  return platform::ownModuleDirectory() + "\\KpDataServices.dll";
}

namespace {

namespace fs = std::filesystem;
namespace com = platform::com;
using platform::CallKind;
using platform::ObjectRef;

std::wstring wide(std::string_view utf8) {
  const platform::Text text = platform::fromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view w) {
  return platform::toUtf8(
      platform::TextView(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// A string value under HKEY_CLASSES_ROOT, in this program's view (name null: the
// key's default value; an expandable one comes expanded); nullopt when the key or
// value is missing.
std::optional<std::string> classesValue(const std::string& key, const wchar_t* name) {
  std::wstring buffer(1024, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  const LSTATUS rc = RegGetValueW(HKEY_CLASSES_ROOT, wide(key).c_str(), name, RRF_RT_REG_SZ,
                                  nullptr, buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  return narrow(buffer);
}

bool classesKeyExists(const std::string& key) {
  platform::com::RegistryKey opened;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(key).c_str(), 0, KEY_READ, opened.put()) ==
         ERROR_SUCCESS;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string folderOf(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? "." : path.substr(0, at);
}

std::string quoted(const std::string& path) {
  return "\"" + path + "\"";
}

std::string hresultText(HRESULT hr) {
  return hex32(hr) + " \"" + platform::toUtf8(com::errorFromHresult(hr).description) + "\"";
}

const std::string kSystemSid = "S-1-5-18";

const char* const kViewName = sizeof(void*) == 8 ? "64-bit" : "32-bit";

// One class as this program's registry view has it.
struct Registered {
  std::string clsid;   // what the ProgID names; empty when not registered
  std::string server;  // InprocServer32; empty when missing
};

Registered registrationOf(std::string_view progId) {
  Registered r;
  r.clsid = classesValue(std::string(progId) + "\\CLSID", nullptr).value_or("");
  if (!r.clsid.empty()) {
    r.server = classesValue("CLSID\\" + r.clsid + "\\InprocServer32", nullptr).value_or("");
  }
  return r;
}

std::string keygenFix(const std::string& path, bool force) {
  return "kpsecurity keygen --out " + quoted(path) + (force ? " --force" : "") +
         "\n(as an administrator for a service account, add --grant ACCOUNT)";
}

// One settings file: there, private by the component's rule, valid. Answers its
// settings when they are valid, for this program's side of the bind.
std::optional<security::SecuritySettings> checkSettingsFile(Checks& c, const std::string& path) {
  if (GetFileAttributesW(wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    c.fail("file", path + ": not found", keygenFix(path, false));
    return std::nullopt;
  }
  c.ok("file", path + ": found");
  // The component's own rule, as it reads the file.
  bool readable = true;
  try {
    platform::readPrivateFile(path, security::kMaxSettingsBytes);
    c.ok("access list",
         "private: owned by this user, Administrators or SYSTEM, and closed to every "
         "group but Administrators");
  } catch (const platform::FileError& e) {
    std::string why = e.what();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    std::string fix = keygenFix(path, true);
    if (const std::size_t at = why.find("; "); at != std::string::npos) {
      fix = why.substr(at + 2) + "\nor make a new one: " + fix;
      why.erase(at);
    }
    c.fail("access list", why + ", so every component refuses the file", fix);
    readable = false;
  }
  // SYSTEM reads every file, as root does on Linux: named, not warned of.
  try {
    bool others = false;
    for (const com::OtherAccess& a : com::otherAccessOf(path)) {
      if (!(a.read || a.owner || a.changeList) || a.account.ends_with("(" + kSystemSid + ")")) {
        continue;
      }
      c.warn("readers", a.account + " " + a.what() + "; whoever reads it can bind every component");
      others = true;
    }
    if (!others)
      c.ok("readers", "only this account and SYSTEM, which reads every file, can read it");
  } catch (const platform::FileError&) {
    // The access list check above has said what is wrong.
  }
  // Validated even when the list is wrong, so one run shows every problem; nothing
  // of the content is printed.
  // Bounded, and never through a device or a pipe, whose read may block for ever.
  std::string content;
  try {
    content = platform::readRegularFile(path, security::kMaxSettingsBytes);
  } catch (const platform::FileError& e) {
    std::string why = e.what();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    c.fail("content", "not read: " + why,
           why == "not a regular file"
               ? "name a settings file, not a device or a pipe (kpsecurity keygen --out FILE)"
               : "check the file's owner and list: icacls " + quoted(path));
    return std::nullopt;
  }
  try {
    security::SecuritySettings settings = security::parseSettings(content);
    c.ok("content", "format 1, every relation holds");
    // The component still binds, counting from the instant every such file shares.
    if (!settings.handshake.reference_time) {
      c.warn("reference time",
             "no [handshake] reference_time, so the bind counter counts from the instant every "
             "such file shares; regenerate the file",
             keygenFix(path, true));
    }
    if (!readable) return std::nullopt;
    return settings;
  } catch (const security::SettingsError& e) {
    for (const std::string& problem : e.problems()) {
      c.fail("content", problem, keygenFix(path, true));
    }
    return std::nullopt;
  }
}

// The files the components read: the one named by KP_SECURITY_SETTINGS, else
// kpsecurity.toml beside each registered DLL. Answers the pool's settings.
std::optional<security::SecuritySettings> checkSettings(Checks& c, const DoctorOptions& o,
                                                        const std::string& poolDll) {
  const std::string named = platform::environmentVariable("KP_SECURITY_SETTINGS");
  if (!named.empty()) {
    c.section(std::string("Settings (") +
              (o.settings.empty() ? "KP_SECURITY_SETTINGS" : "--settings") +
              ", read by every component)");
    return checkSettingsFile(c, named);
  }
  std::optional<security::SecuritySettings> poolSettings;
  std::set<std::string> folders;
  const std::string peerServer = registrationOf(peers::Data::kProgId).server;
  const std::pair<std::string, std::string> places[] = {
      {poolDll, "KpPoolManager.dll"},
      {peerServer, "KpDataServices.dll"},
  };
  bool first = true;
  for (const auto& [dll, who] : places) {
    if (dll.empty()) continue;
    const std::string folder = folderOf(dll);
    if (!folders.insert(folder).second) continue;
    c.section("Settings beside " + who + " (KP_SECURITY_SETTINGS is not set)");
    auto settings = checkSettingsFile(c, folder + "\\kpsecurity.toml");
    if (first) poolSettings = std::move(settings);
    first = false;
  }
  return poolSettings;
}

std::string registerFix(const std::string& dll, const char* name) {
  if (fileExists(dll)) return "regsvr32 " + quoted(dll);
  return std::string("register the DLL where it lies: regsvr32 PATH\\") + name + ".dll";
}

// ProgID, class id, server file, threading model and type library; answers
// whether the class can be made.
bool checkRegistration(Checks& c, std::string_view progId, std::string_view expectedClsid,
                       const std::string& builtDll, const char* name, std::string_view typeLibId) {
  c.section(std::string(progId) + " (" + kViewName + " registry view)");
  const Registered r = registrationOf(progId);
  if (r.clsid.empty()) {
    std::string fix = registerFix(builtDll, name);
    if (progId == peers::Data::kProgId) {
      fix += "\nuntil then Pool.Add raises 0x80040494 \"" +
             platform::toUtf8(security::errors::kStartupDescription) + "\"";
    }
    c.fail("ProgID", std::string("HKCR\\") + std::string(progId) + "\\CLSID: not registered", fix);
    return false;
  }
  const std::string clsidKey = "HKCR\\CLSID\\" + r.clsid;
  if (!expectedClsid.empty() &&
      _stricmp(r.clsid.c_str(), std::string(expectedClsid).c_str()) != 0) {
    c.fail("ProgID",
           "names " + r.clsid + ", not this build's class id " + std::string(expectedClsid),
           registerFix(builtDll, name));
    return false;
  }
  c.ok("ProgID", "class id " + r.clsid);
  if (r.server.empty()) {
    c.fail("server", clsidKey + "\\InprocServer32: missing", registerFix(builtDll, name));
    return false;
  }
  c.ok("server", r.server);
  if (!fileExists(r.server)) {
    std::string fix;
    if (fileExists(builtDll) && _stricmp(builtDll.c_str(), r.server.c_str()) != 0) {
      fix = "regsvr32 " + quoted(builtDll);
    } else {
      fix =
          "put the DLL back and run regsvr32 on it where it lies, or remove the registration "
          "left behind:\nreg delete \"" +
          clsidKey + "\" /f\nreg delete \"HKCR\\" + std::string(progId) + "\" /f";
    }
    c.fail("server file", r.server + ": no such file", fix);
    return false;
  }
  c.ok("server file", "exists");
  const std::string threading =
      classesValue("CLSID\\" + r.clsid + "\\InprocServer32", L"ThreadingModel").value_or("");
  if (_stricmp(threading.c_str(), "Apartment") != 0) {
    c.fail("threading",
           "ThreadingModel " + (threading.empty() ? std::string("missing") : quoted(threading)) +
               ", not Apartment",
           "regsvr32 " + quoted(r.server));
  } else {
    c.ok("threading", "Apartment");
  }
  if (typeLibId.empty()) {
    if (classesKeyExists("CLSID\\" + r.clsid + "\\TypeLib")) {
      c.warn("type library", "registered for a class that has none (called late bound)");
    } else {
      c.ok("type library", "none (the class is called late bound)");
    }
    return true;
  }
  GUID libId{};
  CLSIDFromString(wide(typeLibId).c_str(), &libId);
  com::ComPtr<ITypeLib> library;
  const HRESULT hr = LoadRegTypeLib(libId, 1, 0, LOCALE_NEUTRAL, library.put());
  if (FAILED(hr) || !library) {
    c.fail("type library",
           std::string(typeLibId) + " 1.0: " + (FAILED(hr) ? hresultText(hr) : "not loaded"),
           "regsvr32 " + quoted(r.server));
    return true;
  }
  com::Bstr doc;
  library->GetDocumentation(-1, nullptr, doc.put(), nullptr, nullptr);
  const std::string help = doc ? narrow(std::wstring_view(doc.get(), doc.length())) : "";
  c.ok("type library", std::string(typeLibId) + " 1.0 loads" + (help.empty() ? "" : ": " + help));
  return true;
}

ObjectRef checkCreatable(Checks& c, std::string_view progId) {
  try {
    ObjectRef made = platform::createObject(platform::fromUtf8(progId));
    c.ok("creatable",
         "CoCreateInstance(\"" + std::string(progId) + "\") made a " +
             platform::toUtf8(platform::call(made, u"ClassName", CallKind::PropertyGet).toText()));
    return made;
  } catch (const platform::Error& e) {
    std::string fix = "the reason is above; after fixing it, run kppool doctor again";
    const std::string source = platform::environmentVariable("KP_DATA_SOURCE");
    if (progId == peers::Data::kProgId && !source.empty()) {
      fix = "the peer opens KP_DATA_SOURCE=" + source +
            " when it is created: make sure that file can be opened, or unset KP_DATA_SOURCE";
    }
    c.fail("creatable", platform::toUtf8(e.description()), fix);
    return nullptr;
  }
}

// COM for this thread, in a single-threaded apartment as the component's callers run.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

int doctor(const DoctorOptions& o, std::ostream& out) {
  if (!o.settings.empty()) {
    // For every component in this process, as KP_SECURITY_SETTINGS would be.
    const std::wstring full = fs::absolute(fs::path(wide(o.settings))).wstring();
    SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", full.c_str());
  }
  const std::string builtPeer = o.peerLibrary.empty() ? builtPeerLibrary() : o.peerLibrary;
  const std::string builtPool = o.poolLibrary.empty() ? builtPoolLibrary() : o.poolLibrary;
  const Apartment apartment;
  Checks c(out);
  out << "kppool doctor\n";

  // The pool's DLL as registered, else the one beside this program.
  std::string poolDll = registrationOf(component::kProgIdPool).server;
  if (poolDll.empty()) poolDll = builtPool;
  std::optional<security::SecuritySettings> settings = checkSettings(c, o, poolDll);
  const std::string named = platform::environmentVariable("KP_SECURITY_SETTINGS");
  const std::string file = named.empty() ? folderOf(poolDll) + "\\kpsecurity.toml" : named;
  // This program's side of the bind answers with the settings the pool's DLL reads.
  const ClientSide client{
      settings ? &*settings : nullptr,
      "the settings the component reads cannot be used",
      "the answer made with " + file,
      "a client that answers BindReply",
      "set KP_SECURITY_SETTINGS=FILE for every process,\n"
      "or keep one kpsecurity.toml beside both DLLs (kpsecurity keygen --out FILE)",
      true};

  if (checkRegistration(c, peers::Data::kProgId, "", builtPeer, "KpDataServices", "")) {
    if (const ObjectRef data = checkCreatable(c, peers::Data::kProgId)) {
      checkPeer(c, data, client);
    }
  }
  if (checkRegistration(c, component::kProgIdPool, component::kClsidPool, builtPool,
                        "KpPoolManager", component::kLibId)) {
    if (const ObjectRef pool = checkCreatable(c, component::kProgIdPool)) {
      checkPool(c, pool, client);
    }
  }

  return c.finish();
}

}  // namespace

int runDoctor(const DoctorOptions& options, std::ostream& out) {
  return doctor(options, out);
}

}  // namespace kp::tools
