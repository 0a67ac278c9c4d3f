// The checks of kppool doctor. Each names what it looked at; a failure says how to
// get out of it on this host, in one command where there is one. Settings are
// validated but never shown: no key byte is printed.
#include "doctor.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "checks.h"
#include "console.h"
#include "platform/creation.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/host/files.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"
#include "security/errors.h"
#include "security/settings.h"
#include "setup.h"

namespace kp::tools {
namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using platform::CallKind;
using platform::ObjectRef;

std::string modeText(fs::perms p) {
  std::ostringstream o;
  o << '0' << std::oct << (static_cast<unsigned>(p) & 0777u);
  return o.str();
}

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return "uid " + std::to_string(uid) +
         (pw != nullptr ? " (" + std::string(pw->pw_name) + ")" : "");
}

std::string groupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return "gid " + std::to_string(gid) +
         (gr != nullptr ? " (" + std::string(gr->gr_name) + ")" : "");
}

// The accounts a POSIX access list lets read the file beyond its owner, as far
// as its mask allows ("user uid 1001 (bob)", "group gid 50 (staff)"): the owning
// group too, whose bits in the mode show the mask once there is a list. Empty
// without a list. The kernel's form: a version word of 2, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id.
std::vector<std::string> aclReaders(const std::string& path, bool& hasList) {
  hasList = false;
  char raw[4096];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", raw, sizeof raw);
  if (n < 4) return {};
  hasList = true;
  constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  std::vector<Entry> entries;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    Entry e{};
    std::memcpy(&e.tag, raw + at, 2);
    std::memcpy(&e.perm, raw + at + 2, 2);
    std::memcpy(&e.id, raw + at + 4, 4);
    entries.push_back(e);
  }
  std::uint16_t mask = 07;
  for (const Entry& e : entries) {
    if (e.tag == kMask) mask = e.perm;
  }
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    if ((e.perm & mask & 04) == 0) continue;
    if (e.tag == kUser) out.push_back("user " + userName(e.id));
    if (e.tag == kGroup) out.push_back("group " + groupName(e.id));
    if (e.tag == kGroupObj) out.push_back("its group");
  }
  return out;
}

// Who besides the account this program runs as (the components run as it, in its
// processes) may read a settings file: whoever reads it can answer every
// challenge. Its owner when that is another account (an owner can always chmod
// its file), its group and everyone by the mode, the users and groups an access
// list names. root reads every file whatever its mode; it is named, not warned of.
void checkReaders(Checks& c, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const uid_t self = ::geteuid();
  std::vector<std::string> others;
  if (st.st_uid != self && st.st_uid != 0) others.push_back("its owner " + userName(st.st_uid));
  bool hasList = false;
  const std::vector<std::string> listed = aclReaders(path, hasList);
  if (hasList) {
    others.insert(others.end(), listed.begin(), listed.end());
  } else if ((st.st_mode & S_IRGRP) != 0) {
    others.push_back("its group " + groupName(st.st_gid));
  }
  if ((st.st_mode & S_IROTH) != 0) others.push_back("every account");
  if (others.empty()) {
    c.ok("readers", self == 0 ? "only this account (root) can read it"
                              : "only this account (" + userName(self) +
                                    ") and root, which reads every file, can read it");
    return;
  }
  std::string list;
  for (const std::string& o : others) list += (list.empty() ? "" : ", ") + o;
  std::string fix = hasList ? "setfacl -b " + path + " && " : "";
  if (st.st_uid != self && st.st_uid != 0)
    fix += "chown " + std::to_string(self) + " " + path + " && ";
  c.warn("readers",
         "also readable by " + list + (hasList ? " (its access list)" : "") +
             "; whoever reads it can bind every component",
         fix + "chmod 600 " + path);
}

std::string keygenFix(const std::string& path, bool force) {
  return "kpsecurity keygen --out " + path + (force ? " --force" : "") +
         "\nthen give every component this same file (KP_SECURITY_SETTINGS=" + path + ")";
}

// An installed copy's folders belong to the package (removing it would leave a
// file written there behind), so the settings go into a file of the user's own.
std::string ownFileFix() {
  const std::string folder = host::userConfigFolder();
  const std::string path = folder + "/kpsecurity.toml";
  return "mkdir -p " + folder + " && kpsecurity keygen --out " + path +
         "\nthen set KP_SECURITY_SETTINGS=" + path +
         " for every program that loads the components (the installed folders belong to the "
         "package)";
}

const host::TrustProblem* problemOf(const std::vector<host::TrustProblem>& problems,
                                    host::TrustProblem::Kind kind) {
  for (const host::TrustProblem& p : problems) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// The rows of the rule every reader applies to a file it trusts: who owns it, and
// whether another user may change a folder on its way. Each says whether it passed.
bool checkOwner(Checks& c, const std::vector<host::TrustProblem>& problems,
                const std::string& refusal) {
  if (const host::TrustProblem* p = problemOf(problems, host::TrustProblem::Kind::Owner)) {
    c.fail("owner", p->problem + ", so " + refusal, p->fix);
    return false;
  }
  c.ok("owner", "belongs to this user or to root");
  return true;
}

bool checkFolders(Checks& c, const std::string& path,
                  const std::vector<host::TrustProblem>& problems, const std::string& refusal) {
  if (const host::TrustProblem* p = problemOf(problems, host::TrustProblem::Kind::Path)) {
    c.fail("folders", path + " is " + p->problem + ", so " + refusal,
           p->fix.empty() ? "move the file to a folder of your own" : p->fix);
    return false;
  }
  c.ok("folders", "no other user may change a folder on its way");
  return true;
}

// One settings file: there, this user's, private, valid.
void checkSettingsFile(Checks& c, const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    c.fail("file", path + ": not found", keygenFix(path, false));
    return;
  }
  if (!fs::is_regular_file(st)) {
    c.fail("file", path + ": not a regular file", keygenFix(path, true));
    return;
  }
  c.ok("file", path + ": found");
  const std::string refusal = "every component refuses the file";
  const auto problems = host::trustProblems(path);
  checkOwner(c, problems, refusal);
  const fs::perms open = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & open) != fs::perms::none) {
    c.fail("permissions",
           "mode " + modeText(st.permissions()) + ": open to group or others, so " + refusal,
           "chmod 600 " + path);
  } else {
    c.ok("permissions", "mode " + modeText(st.permissions()) + ": private to its owner");
  }
  checkFolders(c, path, problems, refusal);
  checkReaders(c, path);
  // Validated in memory even when the mode is wrong, so one run shows every
  // problem, and read with the components' own bound; nothing of the content is
  // printed.
  std::string content;
  try {
    content = host::readRegularFile(path, security::kMaxSettingsBytes);
  } catch (const platform::FileError& e) {
    c.fail("content", e.what(), keygenFix(path, true));
    return;
  }
  try {
    const security::SecuritySettings settings = security::parseSettings(content);
    c.ok("content", "format 1, every relation holds");
    // The component still binds, counting from the instant every such file shares.
    if (!settings.handshake.reference_time) {
      c.warn("reference time",
             "no [handshake] reference_time, so the bind counter counts from the instant every "
             "such file shares; regenerate the file",
             keygenFix(path, true));
    }
  } catch (const security::SettingsError& e) {
    for (const std::string& problem : e.problems()) {
      c.fail("content", problem, keygenFix(path, true));
    }
  }
}

void checkSettings(Checks& c, const DoctorOptions& o, const std::vector<std::string>& libraries) {
  const char* env = std::getenv("KP_SECURITY_SETTINGS");
  if (env != nullptr && *env != '\0') {
    c.section(std::string("Settings (") +
              (o.settings.empty() ? "KP_SECURITY_SETTINGS" : "--settings") +
              ", read by every component)");
    checkSettingsFile(c, env);
    return;
  }
  // Unset: each component reads kpsecurity.toml beside its own library, and this
  // program (a client too) beside itself.
  std::set<std::string> folders;
  std::vector<std::pair<std::string, std::string>> places{
      {"kppool", platform::ownModuleDirectory()}};
  for (const std::string& lib : libraries) {
    places.emplace_back(fs::path(lib).filename().string(), fs::path(lib).parent_path().string());
  }
  bool checked = false;
  std::string looked;
  for (const auto& [who, folder] : places) {
    if (folder.empty() || !folders.insert(folder).second) continue;
    const std::string path = folder + "/kpsecurity.toml";
    // An installed copy checks a file an administrator put beside it, and never
    // asks for one there.
    if (installedCopy() && !fs::exists(fs::symlink_status(path))) {
      looked += (looked.empty() ? "" : ", ") + path;
      continue;
    }
    c.section("Settings beside " + who + " (KP_SECURITY_SETTINGS is not set)");
    checkSettingsFile(c, path);
    checked = true;
  }
  if (!checked) {
    c.section("Settings (KP_SECURITY_SETTINGS is not set)");
    c.fail("file",
           "KP_SECURITY_SETTINGS is not set, and no settings file lies beside the installed "
           "files (" +
               looked + ")",
           ownFileFix());
  }
}

bool checkStore(Checks& c) {
  const std::string path = host::registryPath();
  const char* env = std::getenv("KP_REGISTRY");
  c.section(std::string("Registration store (") +
            (env != nullptr && *env != '\0' ? "KP_REGISTRY" : "default; KP_REGISTRY is not set") +
            ")");
  if (!fs::exists(path)) {
    c.ok("store", path + ": not made yet, an empty store (registering makes it)");
    return true;
  }
  // Whoever may change the store chooses the libraries every client loads.
  const auto problems = host::trustProblems(path);
  if (problemOf(problems, host::TrustProblem::Kind::NotRegular) != nullptr) {
    c.fail("store", path + ": not a regular file, so creation refuses it",
           "remove it, or point KP_REGISTRY at the store");
    return false;
  }
  const std::string refusal = "creation refuses the store";
  bool trusted = checkOwner(c, problems, refusal);
  if (const host::TrustProblem* p = problemOf(problems, host::TrustProblem::Kind::FileMode)) {
    c.fail("permissions",
           "mode " + modeText(static_cast<fs::perms>(p->mode)) +
               ": writable by group or others, so " + refusal,
           p->fix);
    trusted = false;
  } else {
    c.ok("permissions", "no one but its owner may write it");
  }
  trusted = checkFolders(c, path, problems, refusal) && trusted;
  if (!trusted) return false;
  try {
    const host::Registry store = host::Registry::load(path);
    if (const auto notAStore = store.rewriteRefusal(path)) {
      c.fail("store", *notAStore, "point KP_REGISTRY at the store, or move " + path + " away");
      return false;
    }
    c.ok("store", path + ": readable, " + std::to_string(store.progIds().size()) + " ProgID(s)");
    // The rest of the store still serves; each skipped record is named.
    for (const host::SkippedRecord& bad : store.skipped()) {
      const std::string where = (bad.section.empty() ? "" : " of [" + bad.section + "]") +
                                " at line " + std::to_string(bad.kept.line);
      c.fail("record", "skipped: " + bad.why,
             "edit " + path + ": correct or remove that record" + where +
                 ",\nor register its library again (kppool register LIBRARY)");
    }
    return true;
  } catch (const host::RegistryError& e) {
    c.fail("store", std::string("cannot be read: ") + e.what(),
           "mv " + path + " " + path +
               ".bad\nthen register the libraries again (kppool register LIBRARY)");
    return false;
  }
}

std::string registerFix(const std::string& library, const char* target) {
  if (fs::exists(library)) return "kppool register " + library;
  return "build the library (cmake --build BUILD_DIR --target " + std::string(target) +
         "), then: kppool register PATH/lib" + target + ".so";
}

// Registered, present, loadable, creatable; answers the new object or Nothing.
ObjectRef checkCreatable(Checks& c, const char* progId, const std::string& built,
                         const char* target, bool storeOk) {
  c.section(progId);
  if (!storeOk) {
    c.fail("registered", "the store cannot be read", "see the store check above");
    return nullptr;
  }
  const std::optional<std::string> library = registeredLibrary(progId);
  if (!library) {
    std::string fix = registerFix(built, target);
    if (std::string_view(progId) == kPeerProgId) {
      fix += "\nuntil then Pool.Add raises 0x80040494 \"" +
             platform::toUtf8(security::errors::kStartupDescription) + "\"";
    }
    c.fail("registered", std::string("not in ") + host::registryPath(), fix);
    return nullptr;
  }
  c.ok("registered", *library);
  if (!fs::exists(*library)) {
    c.fail("library file", *library + ": no such file",
           fs::exists(built) && built != *library
               ? "kppool register " + built
               : "rebuild it (cmake --build BUILD_DIR --target " + std::string(target) +
                     "), or register it where it now lies: kppool register PATH");
    return nullptr;
  }
  c.ok("library file", "exists");
  if (const auto refusal = host::libraryRefusal(*library)) {
    c.fail("loads", refusal->reason, refusal->fix);
    return nullptr;
  }
  try {
    const host::EntryPoints e = host::loadLibrary(*library);
    c.ok("loads", std::string("DllGetClassObject found") +
                      (e.registerServer != nullptr ? ", DllRegisterServer found" : ""));
  } catch (const platform::Error& e) {
    c.fail("loads", platform::toUtf8(e.description()),
           "ldd " + *library + " names what is missing; rebuild the library");
    return nullptr;
  }
  try {
    ObjectRef made = platform::createObject(platform::fromUtf8(progId));
    c.ok("creatable",
         std::string("createObject(\"") + progId + "\") made a " +
             platform::toUtf8(platform::call(made, u"ClassName", CallKind::PropertyGet).toText()));
    return made;
  } catch (const platform::Error& e) {
    std::string fix = "the reason is above; after fixing it, run kppool doctor again";
    const char* source = std::getenv("KP_DATA_SOURCE");
    if (std::string_view(progId) == kPeerProgId && source != nullptr && *source != '\0') {
      fix = std::string("the peer opens KP_DATA_SOURCE=") + source +
            " when it is created: make sure that file can be opened, or unset KP_DATA_SOURCE";
    }
    c.fail("creatable", platform::toUtf8(e.description()), fix);
    return nullptr;
  }
}

}  // namespace

int runDoctor(const DoctorOptions& o, std::ostream& out) {
  if (!o.settings.empty()) setEnv("KP_SECURITY_SETTINGS", absolutePath(o.settings));
  const std::string builtPeer =
      absolutePath(o.peerLibrary.empty() ? builtPeerLibrary() : o.peerLibrary);
  const std::string builtPool =
      absolutePath(o.poolLibrary.empty() ? builtPoolLibrary() : o.poolLibrary);
  Checks c(out);
  out << "kppool doctor\n";

  // The settings the components would read: beside their registered libraries,
  // or beside the built ones when not registered.
  std::vector<std::string> libraries;
  for (const auto& [progId, built] :
       {std::pair{kPoolProgId, builtPool}, std::pair{kPeerProgId, builtPeer}}) {
    std::optional<std::string> registered;
    try {
      registered = registeredLibrary(progId);
    } catch (const host::RegistryError&) {
    }
    libraries.push_back(registered.value_or(built));
  }
  checkSettings(c, o, libraries);
  const bool storeOk = checkStore(c);

  // This program reads the settings as the components do.
  const ClientSide client{
      security::activeSettings(),
      "this program's own settings cannot be used: " + security::activeSettingsProblem(),
      "this program's answer",
      "this program's security object",
      "export KP_SECURITY_SETTINGS=FILE\n"
      "(make one with kpsecurity keygen --out FILE, check it with kpsecurity check)",
      false};
  if (const ObjectRef data = checkCreatable(c, kPeerProgId, builtPeer, "KpDataServices", storeOk)) {
    checkPeer(c, data, client);
  }
  if (const ObjectRef pool = checkCreatable(c, kPoolProgId, builtPool, "KpPoolManager", storeOk)) {
    checkPool(c, pool, client);
  }

  return c.finish();
}

}  // namespace kp::tools
