// The registration store in a TOML file: parsing with every record checked (a bad
// one is set aside, not fatal), an atomic write through the shared file writer,
// and an advisory lock that serialises every read-modify-write.
#include "platform/host/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "platform/host/files_posix.h"
#include "platform/toml_shape.h"

namespace kp::platform::host {
namespace {

constexpr int64_t kFormat = 1;

std::atomic<uint64_t> g_storeChanges{0};

// ASCII only, whatever the process's locale: a class id is ASCII or no class id.
constexpr bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char upperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr std::string_view kGuidShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";

bool guidShaped(std::string_view text) noexcept {
  if (text.size() != kGuidShape.size()) return false;
  for (std::size_t i = 0; i < kGuidShape.size(); ++i) {
    if (kGuidShape[i] == 'x' ? !isHexDigit(text[i]) : text[i] != kGuidShape[i]) return false;
  }
  return true;
}

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw RegistryError("registration store " + path + " is corrupt: " + why);
}

// One record that cannot be used; the others still can.
struct BadRecord {
  std::string why;
};

std::string stringField(const toml::table& t, std::string_view key, const std::string& where,
                        bool required) {
  const toml::node* n = t.get(key);
  if (n == nullptr) {
    if (required) throw BadRecord{where + " has no " + std::string(key)};
    return {};
  }
  const auto* s = n->as_string();
  if (s == nullptr) throw BadRecord{where + "." + std::string(key) + " is not a string"};
  return s->get();
}

std::string guidKey(std::string_view key, const char* what) {
  auto g = canonicalGuid(key);
  if (!g) throw BadRecord{std::string(what) + " id " + std::string(key) + " is not a GUID"};
  return *g;
}

const toml::table* section(const std::string& path, const toml::table& root, const char* name) {
  const toml::node* n = root.get(name);
  if (n == nullptr) return nullptr;
  const toml::table* t = n->as_table();
  if (t == nullptr) corrupt(path, std::string(name) + " is not a table");
  return t;
}

const toml::table& entryTable(const toml::node& n, const char* section, std::string_view key) {
  const toml::table* t = n.as_table();
  if (t == nullptr)
    throw BadRecord{std::string(section) + "." + std::string(key) + " is not a table"};
  return *t;
}

// The record as a one-key document, so that saving can put it back as it was.
std::string recordText(const toml::node& n) {
  toml::table wrapper;
  wrapper.insert("r", n);
  std::ostringstream out;
  out << wrapper;
  return out.str();
}

// Runs read on every record of a section; a record it refuses is skipped.
template <class Read>
void eachRecord(const toml::table* t, const char* name, std::vector<SkippedRecord>& skipped,
                Read read) {
  if (t == nullptr) return;
  for (const auto& [key, node] : *t) {
    try {
      read(key.str(), node);
    } catch (const BadRecord& bad) {
      skipped.push_back({name, std::string(key.str()), bad.why, recordText(node)});
    }
  }
}

// Makes the folders of a new store, none of them writable by group or others
// whatever the umask: the store is refused under such a folder.
void makeStoreFolder(const std::string& storePath) {
  const std::filesystem::path parent = std::filesystem::path(storePath).parent_path();
  if (parent.empty()) return;
  std::filesystem::path at;
  for (const auto& part : parent) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      throw RegistryError("cannot create the folder " + at.string() + " of the store " + storePath +
                          ": " + std::strerror(errno));
    }
  }
}

// An exclusive advisory lock on a file beside the store, held for its lifetime.
// The store itself cannot carry the lock: every save replaces it by a rename.
class StoreLock {
 public:
  explicit StoreLock(const std::string& storePath) : path_(storePath + ".lock") {
    makeStoreFolder(storePath);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) fail(std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd_);
      fail(std::strerror(err));
    }
  }
  ~StoreLock() { ::close(fd_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw RegistryError("cannot lock the registration store (" + path_ + "): " + why);
  }

  std::string path_;
  int fd_ = -1;
};

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

void writeAtomically(const std::string& path, const std::string& content) {
  makeStoreFolder(path);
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
  if (!guidShaped(text)) return std::nullopt;
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// One pass over both: a is of the form, and b is a letter for letter.
bool sameGuid(std::string_view a, std::string_view b) noexcept {
  if (a.size() != kGuidShape.size() || b.size() != kGuidShape.size()) return false;
  for (std::size_t i = 0; i < kGuidShape.size(); ++i) {
    if (kGuidShape[i] == 'x') {
      if (!isHexDigit(a[i]) || upperAscii(a[i]) != upperAscii(b[i])) return false;
    } else if (a[i] != kGuidShape[i] || b[i] != kGuidShape[i]) {
      return false;
    }
  }
  return true;
}

Registry Registry::load(const std::string& path) {
  // Non-blocking, so that a FIFO left in the store's place cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
  }
  const FileCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw RegistryError("registration store " + path + " is not a regular file");
  }
  // Whoever may change the store, or put another in its place, chooses the
  // libraries this process loads.
  if (const auto problems = trustProblems(path, &st); !problems.empty()) {
    const TrustProblem& p = problems.front();
    throw RegistryError("registration store " + path + " is " + p.problem + ", so it is not used" +
                        (p.fix.empty() ? "" : "; run " + p.fix));
  }
  // One byte past the cap is enough to know the store is too large.
  std::string text;
  std::array<char, 8192> buf{};
  while (text.size() <= kMaxStoreBytes) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RegistryError("cannot read registration store " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return parse(text, path);
}

Registry Registry::parse(std::string_view text, const std::string& path) {
  // toml++ recurses once per level of nesting: deep text would exhaust the stack.
  if (const auto problem = tomlShapeProblem(text, TomlLimits{kMaxStoreBytes, kMaxStoreDepth})) {
    corrupt(path, *problem);
  }
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream why;
    why << "line " << e.source().begin.line << ": " << e.description();
    corrupt(path, why.str());
  }
  if (const toml::node* f = root.get("format"); f != nullptr && f->value<int64_t>() != kFormat) {
    corrupt(path, "unknown format (expected format = 1)");
  }
  Registry r;
  eachRecord(section(path, root, "class"), "class", r.skipped_,
             [&](std::string_view key, const toml::node& node) {
               const std::string clsid = guidKey(key, "class");
               const toml::table& e = entryTable(node, "class", key);
               const std::string where = "class " + clsid;
               ClassRecord c;
               c.progId = stringField(e, "progid", where, false);
               c.server = stringField(e, "server", where, true);
               if (!std::filesystem::path(c.server).is_absolute()) {
                 throw BadRecord{where + ".server is not an absolute path"};
               }
               c.threadingModel = stringField(e, "threading", where, false);
               c.description = stringField(e, "description", where, false);
               c.typeLibId = stringField(e, "typelib", where, false);
               r.classes_.emplace(clsid, std::move(c));
             });
  eachRecord(section(path, root, "progid"), "progid", r.skipped_,
             [&](std::string_view key, const toml::node& node) {
               const auto* s = node.as_string();
               if (s == nullptr) throw BadRecord{"progid " + std::string(key) + " is not a string"};
               r.progIds_.emplace(std::string(key), guidKey(s->get(), "progid's class"));
             });
  eachRecord(section(path, root, "typelib"), "typelib", r.skipped_,
             [&](std::string_view key, const toml::node& node) {
               const std::string id = guidKey(key, "typelib");
               const toml::table& e = entryTable(node, "typelib", key);
               const std::string where = "typelib " + id;
               r.typeLibs_.emplace(id, TypeLibRecord{stringField(e, "version", where, false),
                                                     stringField(e, "description", where, false),
                                                     stringField(e, "path", where, false)});
             });
  eachRecord(section(path, root, "interface"), "interface", r.skipped_,
             [&](std::string_view key, const toml::node& node) {
               const std::string id = guidKey(key, "interface");
               const toml::table& e = entryTable(node, "interface", key);
               const std::string where = "interface " + id;
               r.interfaces_.emplace(id, InterfaceRecord{stringField(e, "name", where, false),
                                                         stringField(e, "typelib", where, false)});
             });
  return r;
}

void Registry::update(const std::string& path, const std::function<void(Registry&)>& change) {
  const StoreLock lock(path);
  Registry r = load(path);
  change(r);
  r.save(path);
}

void Registry::save(const std::string& path) const {
  toml::table root;
  root.insert("format", kFormat);
  toml::table progIds;
  for (const auto& [p, c] : progIds_) progIds.insert(p, c);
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
  toml::table libs;
  for (const auto& [id, l] : typeLibs_) {
    libs.insert(
        id, toml::table{{"version", l.version}, {"description", l.description}, {"path", l.path}});
  }
  toml::table ifaces;
  for (const auto& [id, i] : interfaces_) {
    ifaces.insert(id, toml::table{{"name", i.name}, {"typelib", i.typeLibId}});
  }
  // Skipped records go back as they were: a person may still correct them.
  for (const SkippedRecord& bad : skipped_) {
    toml::table* into = bad.section == "class"     ? &classes
                        : bad.section == "progid"  ? &progIds
                        : bad.section == "typelib" ? &libs
                                                   : &ifaces;
    try {
      const toml::table kept = toml::parse(bad.text);
      if (const toml::node* n = kept.get("r")) into->insert(bad.key, *n);
    } catch (const toml::parse_error&) {
      throw RegistryError("cannot keep the skipped record " + bad.section + " " + bad.key + " of " +
                          path);
    }
  }
  root.insert("progid", std::move(progIds));
  root.insert("class", std::move(classes));
  if (!libs.empty()) root.insert("typelib", std::move(libs));
  if (!ifaces.empty()) root.insert("interface", std::move(ifaces));
  std::ostringstream out;
  out << "# KpPoolManager host registration store; written by the components' "
         "DllRegisterServer.\n"
      << root << "\n";
  writeAtomically(path, out.str());
  storeChanged();
}

void Registry::dropSkipped(std::string_view section, std::string_view id) {
  const auto canonical = canonicalGuid(id);
  std::erase_if(skipped_, [&](const SkippedRecord& bad) {
    if (bad.section != section) return false;
    if (bad.key == id) return true;
    return canonical && canonicalGuid(bad.key) == canonical;
  });
}

namespace {
template <class Char>
bool lessNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
  const auto lower = [](Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](Char x, Char y) { return lower(x) < lower(y); });
}
}  // namespace

bool ProgIdLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return lessNoCase(a, b);
}

bool ProgIdLess::operator()(std::u16string_view a, std::u16string_view b) const noexcept {
  return lessNoCase(a, b);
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
  dropSkipped("class", *g);
  if (!record.progId.empty()) {
    dropSkipped("progid", record.progId);
    progIds_[record.progId] = *g;
  }
  classes_[*g] = std::move(record);
}

void Registry::removeClass(std::string_view clsid) {
  const auto g = canonicalGuid(clsid);
  if (!g) return;
  dropSkipped("class", *g);
  classes_.erase(*g);
  std::erase_if(progIds_, [&](const auto& p) { return p.second == *g; });
}

void Registry::putTypeLib(const std::string& libId, TypeLibRecord record) {
  const auto g = canonicalGuid(libId);
  if (!g) throw RegistryError("not a type library id: " + libId);
  dropSkipped("typelib", *g);
  typeLibs_[*g] = std::move(record);
}

void Registry::removeTypeLib(std::string_view libId) {
  const auto g = canonicalGuid(libId);
  if (!g) return;
  dropSkipped("typelib", *g);
  typeLibs_.erase(*g);
  std::erase_if(interfaces_, [&](const auto& i) { return i.second.typeLibId == *g; });
}

void Registry::putInterface(const std::string& iid, InterfaceRecord record) {
  const auto g = canonicalGuid(iid);
  if (!g) throw RegistryError("not an interface id: " + iid);
  if (auto lib = canonicalGuid(record.typeLibId)) record.typeLibId = *lib;
  dropSkipped("interface", *g);
  interfaces_[*g] = std::move(record);
}

void registerClass(const std::string& clsid, const ClassRecord& record) {
  Registry::update(registryPath(), [&](Registry& r) { r.putClass(clsid, record); });
}

void unregisterClass(std::string_view clsid) {
  Registry::update(registryPath(), [&](Registry& r) { r.removeClass(clsid); });
}

void storeChanged() noexcept {
  g_storeChanges.fetch_add(1, std::memory_order_release);
}

uint64_t storeChanges() noexcept {
  return g_storeChanges.load(std::memory_order_acquire);
}

}  // namespace kp::platform::host
