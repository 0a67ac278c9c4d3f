// The registration store in a TOML file: parsing with every record checked, and an
// atomic write through the shared file writer.
#include "platform/host/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace kp::platform::host {
namespace {

constexpr int64_t kFormat = 1;

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw RegistryError("registration store " + path + " is corrupt: " + why);
}

std::string stringField(const std::string& path, const toml::table& t, std::string_view key,
                        const std::string& where, bool required) {
  const toml::node* n = t.get(key);
  if (n == nullptr) {
    if (required) corrupt(path, where + " has no " + std::string(key));
    return {};
  }
  const auto* s = n->as_string();
  if (s == nullptr) corrupt(path, where + "." + std::string(key) + " is not a string");
  return s->get();
}

std::string guidKey(const std::string& path, std::string_view key, const char* what) {
  auto g = canonicalGuid(key);
  if (!g) corrupt(path, std::string(what) + " id " + std::string(key) + " is not a GUID");
  return *g;
}

const toml::table* section(const std::string& path, const toml::table& root, const char* name) {
  const toml::node* n = root.get(name);
  if (n == nullptr) return nullptr;
  const toml::table* t = n->as_table();
  if (t == nullptr) corrupt(path, std::string(name) + " is not a table");
  return t;
}

const toml::table& entryTable(const std::string& path, const toml::node& n, const char* section,
                              std::string_view key) {
  const toml::table* t = n.as_table();
  if (t == nullptr)
    corrupt(path, std::string(section) + "." + std::string(key) + " is not a table");
  return *t;
}

void writeAtomically(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) throw RegistryError("cannot create the folder of " + path + ": " + ec.message());
  try {
    // The store holds no secret: readable by all, like any registration.
    writeFileAtomically(path, content, FileAccess::Readable);
  } catch (const FileError& e) {
    throw RegistryError(std::string("cannot write the store: ") + e.what());
  }
}

}  // namespace

std::string registryPath() {
  if (std::string p = envOrEmpty("KP_REGISTRY"); !p.empty()) return p;
  if (std::string x = envOrEmpty("XDG_CONFIG_HOME"); !x.empty()) return x + "/kppool/registry.toml";
  std::string home = envOrEmpty("HOME");
  if (home.empty()) {
    passwd pw{};
    passwd* found = nullptr;
    std::array<char, 4096> buf{};
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return home + "/.config/kppool/registry.toml";
}

std::optional<std::string> canonicalGuid(std::string_view text) {
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != kShape.size()) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kShape[i] == 'x') {
      if (std::isxdigit(c) == 0) return std::nullopt;
      out[i] = static_cast<char>(std::toupper(c));
    } else if (text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  return out;
}

Registry Registry::load(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (ec) throw RegistryError("cannot read registration store " + path + ": " + ec.message());
  if (status.type() != std::filesystem::file_type::regular) {
    throw RegistryError("registration store " + path + " is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  toml::table root;
  try {
    root = toml::parse(text.str(), path);
  } catch (const toml::parse_error& e) {
    std::ostringstream why;
    why << "line " << e.source().begin.line << ": " << e.description();
    corrupt(path, why.str());
  }
  if (const toml::node* f = root.get("format"); f != nullptr && f->value<int64_t>() != kFormat) {
    corrupt(path, "unknown format (expected format = 1)");
  }
  Registry r;
  if (const toml::table* t = section(path, root, "class")) {
    for (const auto& [key, node] : *t) {
      const std::string clsid = guidKey(path, key.str(), "class");
      const toml::table& e = entryTable(path, node, "class", key.str());
      const std::string where = "class " + clsid;
      ClassRecord c;
      c.progId = stringField(path, e, "progid", where, false);
      c.server = stringField(path, e, "server", where, true);
      if (!std::filesystem::path(c.server).is_absolute()) {
        corrupt(path, where + ".server is not an absolute path");
      }
      c.threadingModel = stringField(path, e, "threading", where, false);
      c.description = stringField(path, e, "description", where, false);
      c.typeLibId = stringField(path, e, "typelib", where, false);
      r.classes_.emplace(clsid, std::move(c));
    }
  }
  if (const toml::table* t = section(path, root, "progid")) {
    for (const auto& [key, node] : *t) {
      const auto* s = node.as_string();
      if (s == nullptr) corrupt(path, "progid " + std::string(key.str()) + " is not a string");
      r.progIds_.emplace(std::string(key.str()), guidKey(path, s->get(), "progid's class"));
    }
  }
  if (const toml::table* t = section(path, root, "typelib")) {
    for (const auto& [key, node] : *t) {
      const std::string id = guidKey(path, key.str(), "typelib");
      const toml::table& e = entryTable(path, node, "typelib", key.str());
      const std::string where = "typelib " + id;
      r.typeLibs_.emplace(id, TypeLibRecord{stringField(path, e, "version", where, false),
                                            stringField(path, e, "description", where, false),
                                            stringField(path, e, "path", where, false)});
    }
  }
  if (const toml::table* t = section(path, root, "interface")) {
    for (const auto& [key, node] : *t) {
      const std::string id = guidKey(path, key.str(), "interface");
      const toml::table& e = entryTable(path, node, "interface", key.str());
      const std::string where = "interface " + id;
      r.interfaces_.emplace(id, InterfaceRecord{stringField(path, e, "name", where, false),
                                                stringField(path, e, "typelib", where, false)});
    }
  }
  return r;
}

void Registry::save(const std::string& path) const {
  toml::table root;
  root.insert("format", kFormat);
  toml::table progIds;
  for (const auto& [p, c] : progIds_) progIds.insert(p, c);
  root.insert("progid", std::move(progIds));
  toml::table classes;
  for (const auto& [id, c] : classes_) {
    toml::table e;
    if (!c.progId.empty()) e.insert("progid", c.progId);
    e.insert("server", c.server);
    e.insert("threading", c.threadingModel);
    if (!c.description.empty()) e.insert("description", c.description);
    if (!c.typeLibId.empty()) e.insert("typelib", c.typeLibId);
    classes.insert(id, std::move(e));
  }
  root.insert("class", std::move(classes));
  toml::table libs;
  for (const auto& [id, l] : typeLibs_) {
    libs.insert(
        id, toml::table{{"version", l.version}, {"description", l.description}, {"path", l.path}});
  }
  if (!libs.empty()) root.insert("typelib", std::move(libs));
  toml::table ifaces;
  for (const auto& [id, i] : interfaces_) {
    ifaces.insert(id, toml::table{{"name", i.name}, {"typelib", i.typeLibId}});
  }
  if (!ifaces.empty()) root.insert("interface", std::move(ifaces));
  std::ostringstream out;
  out << "# KpPoolManager host registration store; written by the components' "
         "DllRegisterServer.\n"
      << root << "\n";
  writeAtomically(path, out.str());
}

std::optional<std::string> Registry::classIdOf(std::string_view progId) const {
  const auto it = progIds_.find(progId);
  if (it == progIds_.end()) return std::nullopt;
  return it->second;
}

const ClassRecord* Registry::findClass(std::string_view clsid) const {
  const auto g = canonicalGuid(clsid);
  if (!g) return nullptr;
  const auto it = classes_.find(*g);
  return it == classes_.end() ? nullptr : &it->second;
}

void Registry::putClass(const std::string& clsid, ClassRecord record) {
  const auto g = canonicalGuid(clsid);
  if (!g) throw RegistryError("not a class id: " + clsid);
  if (!std::filesystem::path(record.server).is_absolute()) {
    throw RegistryError("the server of class " + *g + " is not an absolute path: " + record.server);
  }
  if (record.threadingModel.empty()) record.threadingModel = "Apartment";
  if (!record.progId.empty()) progIds_[record.progId] = *g;
  classes_[*g] = std::move(record);
}

void Registry::removeClass(std::string_view clsid) {
  const auto g = canonicalGuid(clsid);
  if (!g) return;
  classes_.erase(*g);
  std::erase_if(progIds_, [&](const auto& p) { return p.second == *g; });
}

void Registry::putTypeLib(const std::string& libId, TypeLibRecord record) {
  const auto g = canonicalGuid(libId);
  if (!g) throw RegistryError("not a type library id: " + libId);
  typeLibs_[*g] = std::move(record);
}

void Registry::removeTypeLib(std::string_view libId) {
  const auto g = canonicalGuid(libId);
  if (!g) return;
  typeLibs_.erase(*g);
  std::erase_if(interfaces_, [&](const auto& i) { return i.second.typeLibId == *g; });
}

void Registry::putInterface(const std::string& iid, InterfaceRecord record) {
  const auto g = canonicalGuid(iid);
  if (!g) throw RegistryError("not an interface id: " + iid);
  if (auto lib = canonicalGuid(record.typeLibId)) record.typeLibId = *lib;
  interfaces_[*g] = std::move(record);
}

void registerClass(const std::string& clsid, const ClassRecord& record) {
  const std::string path = registryPath();
  Registry r = Registry::load(path);
  r.putClass(clsid, record);
  r.save(path);
}

void unregisterClass(std::string_view clsid) {
  const std::string path = registryPath();
  Registry r = Registry::load(path);
  r.removeClass(clsid);
  r.save(path);
}

}  // namespace kp::platform::host
