// The registration store's records: read piece by piece with every record checked
// (a bad one is set aside and kept, not fatal), written back with what was not
// understood where it stood, and changed under the store's lock.
#include "platform/host/registry.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "platform/hex.h"
#include "platform/host/store_files.h"
#include "platform/host/store_text.h"
#include "platform/text.h"
#include "platform/toml_shape.h"

namespace kp::platform::host {
namespace {

constexpr int64_t kFormat = 1;
// The line that marks a store, so that no other TOML file is taken for one.
constexpr std::string_view kKind = "kppool registration store";

std::atomic<uint64_t> g_storeChanges{0};

using platform::isHexDigit;

// ASCII only, whatever the process's locale: a class id is ASCII or no class id.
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

const toml::table& entryTable(const toml::node& n, std::string_view section, std::string_view key) {
  const toml::table* t = n.as_table();
  if (t == nullptr) {
    throw BadRecord{std::string(section) + "." + std::string(key) + " is not a table"};
  }
  return *t;
}

// The path a parsed header names ([class."{...}"] is class, {...}); nullopt for
// an array of tables, which the store never holds.
std::optional<std::vector<std::string>> headerPath(const toml::table& parsed) {
  std::vector<std::string> path;
  const toml::table* t = &parsed;
  while (t->size() == 1) {
    const toml::table* inner = nullptr;
    for (const auto& [key, node] : *t) {
      path.emplace_back(key.str());
      inner = node.as_table();
    }
    if (inner == nullptr) return std::nullopt;
    t = inner;
  }
  if (!t->empty()) return std::nullopt;
  return path;
}

}  // namespace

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
  const std::optional<std::string> text = readStoreText(path);
  if (!text) return {};
  return parse(*text, path);
}

// What reading holds while it goes through the text: the store being filled and
// where the text came from.
struct Registry::Reader {
  Registry& r;
  const std::string& path;

  // A piece of text parsed alone; nullopt, with why, when it does not parse.
  // firstLine is the file's line of the piece's first line.
  std::optional<toml::table> parsed(const std::string& text, std::size_t firstLine,
                                    std::string& why) const {
    // The parser recurses once per level of nesting: bounded before it sees it.
    if (const auto problem = tomlShapeProblem(text, TomlLimits{kMaxStoreBytes, kMaxStoreDepth})) {
      why = "line " + std::to_string(firstLine) + ": " + *problem;
      return std::nullopt;
    }
    try {
      return toml::parse(text, path);
    } catch (const toml::parse_error& e) {
      why = "line " + std::to_string(firstLine + e.source().begin.line - 1) +
            " is not valid TOML (" + std::string(e.description()) + ")";
      return std::nullopt;
    }
  }

  void skip(std::string section, std::string key, std::string why, KeptText kept) const {
    r.skipped_.push_back({std::move(section), std::move(key), std::move(why), std::move(kept)});
  }

  // Text a store does not hold: a file without the store's mark that has it is
  // not taken for a store of an earlier release.
  void foreign(const std::string& what) const {
    if (r.foreign_.empty()) r.foreign_ = what;
  }

  void unknown(const KeptText& kept, const std::string& what) const {
    r.unknown_.push_back(kept);
    foreign(what);
  }

  void chunk(const Chunk& c) const {
    if (!c.header) {
      for (const TextLine& line : c.body) statement("", line);
      return;
    }
    r.content_ = true;
    const std::string text = chunkText(c);
    const KeptText kept{"", true, text, c.header->number};
    const std::string at = " at line " + std::to_string(c.header->number);
    std::string why;
    const auto header = parsed(withLineBreak(c.header->text), c.header->number, why);
    if (!header) {
      const std::string section = sectionGuess(c.header->text);
      if (section.empty()) foreign("a table header that is not valid TOML" + at);
      skip(section, "", why, kept);
      return;
    }
    const auto table = headerPath(*header);
    if (!table || table->empty() || table->size() > 2 || !knownSection(table->front())) {
      std::string shown(trimmedStart(c.header->text));
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      unknown(kept, "line " + std::to_string(c.header->number) + " holds the table " + shown);
      return;
    }
    if (table->size() == 1) {
      // A table of many records, [progid] above all: each line is one.
      for (const TextLine& line : c.body) statement(table->front(), line);
      return;
    }
    // One record under its own header.
    const auto record = parsed(text, c.header->number, why);
    if (!record) {
      skip(table->front(), (*table)[1], why, kept);
      return;
    }
    records(*record, kept);
  }

  // One line of the top of the file, or of a table of many records.
  void statement(const std::string& table, const TextLine& line) const {
    if (blankOrComment(line.text)) return;
    r.content_ = true;
    const KeptText kept{table, false, withLineBreak(line.text), line.number};
    std::string why;
    const std::string text =
        table.empty() ? kept.text : "[" + table + "]\n" + kept.text;  // table is a bare name
    const auto piece = parsed(text, table.empty() ? line.number : line.number - 1, why);
    if (!piece) {
      if (table.empty())
        foreign("line " + std::to_string(line.number) + ", which is not valid TOML");
      skip(table, keyGuess(line.text), why, kept);
      return;
    }
    records(*piece, kept);
  }

  // A record read from its piece, not yet in the store.
  struct Entry {
    std::string section;
    std::string key;  // as written
    std::string id;   // canonical class id, or the ProgID
    ClassRecord cls;
    TypeLibRecord lib;
    InterfaceRecord iface;
    std::string target;  // the class id a ProgID names
  };

  static Entry entry(std::string_view section, std::string_view key, const toml::node& node) {
    Entry e{std::string(section), std::string(key), {}, {}, {}, {}, {}};
    if (section == "progid") {
      const auto* s = node.as_string();
      if (s == nullptr) throw BadRecord{"progid " + e.key + " is not a string"};
      e.id = e.key;
      e.target = guidKey(s->get(), "progid's class");
      return e;
    }
    const char* what = section == "class"     ? "class"
                       : section == "typelib" ? "typelib"
                                              : "interface";
    e.id = guidKey(key, what);
    const toml::table& t = entryTable(node, section, key);
    const std::string where = std::string(what) + " " + e.id;
    if (section == "class") {
      e.cls.progId = stringField(t, "progid", where, false);
      e.cls.server = stringField(t, "server", where, true);
      if (!std::filesystem::path(e.cls.server).is_absolute()) {
        throw BadRecord{where + ".server is not an absolute path"};
      }
      e.cls.threadingModel = stringField(t, "threading", where, false);
      e.cls.description = stringField(t, "description", where, false);
      e.cls.typeLibId = stringField(t, "typelib", where, false);
    } else if (section == "typelib") {
      e.lib = TypeLibRecord{stringField(t, "version", where, false),
                            stringField(t, "description", where, false),
                            stringField(t, "path", where, false)};
    } else {
      e.iface = InterfaceRecord{stringField(t, "name", where, false),
                                stringField(t, "typelib", where, false)};
    }
    return e;
  }

  bool taken(const Entry& e) const {
    if (e.section == "progid") return r.progIds_.contains(e.id);
    if (e.section == "class") return r.classes_.contains(e.id);
    if (e.section == "typelib") return r.typeLibs_.contains(e.id);
    return r.interfaces_.contains(e.id);
  }

  // Every record of a parsed piece goes in, or (one of them being bad) none does.
  void records(const toml::table& piece, const KeptText& kept) const {
    std::vector<Entry> entries;
    for (const auto& [key, node] : piece) {
      const std::string_view name = key.str();
      if (kept.table.empty() && name == "format") {
        if (node.value<int64_t>() != kFormat) corrupt(path, "unknown format (expected format = 1)");
        continue;
      }
      if (kept.table.empty() && name == "kind") {
        if (node.value<std::string_view>() == kKind) {
          r.marked_ = true;
        } else {
          foreign("line " + std::to_string(kept.line) + " gives another kind");
        }
        continue;
      }
      if (!knownSection(name)) {
        unknown(kept, "line " + std::to_string(kept.line) + " holds the key " + std::string(name));
        return;
      }
      const toml::table* t = node.as_table();
      if (t == nullptr) corrupt(path, std::string(name) + " is not a table");
      for (const auto& [id, value] : *t) {
        try {
          entries.push_back(entry(name, id.str(), value));
        } catch (const BadRecord& bad) {
          skip(std::string(name), std::string(id.str()), bad.why, kept);
          return;
        }
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const bool again =
          std::any_of(entries.begin(), entries.begin() + static_cast<long>(i), [&](const Entry& o) {
            return o.section == e.section && !ProgIdLess{}(o.id, e.id) && !ProgIdLess{}(e.id, o.id);
          });
      if (taken(e) || again) {
        skip(e.section, e.key, e.section + " " + e.id + " is given twice: this record repeats it",
             kept);
        return;
      }
    }
    for (Entry& e : entries) {
      if (e.section == "progid") {
        r.progIds_.emplace(e.id, e.target);
      } else if (e.section == "class") {
        r.classes_.emplace(e.id, std::move(e.cls));
      } else if (e.section == "typelib") {
        r.typeLibs_.emplace(e.id, std::move(e.lib));
      } else {
        r.interfaces_.emplace(e.id, std::move(e.iface));
      }
    }
  }
};

Registry Registry::parse(std::string_view text, const std::string& path) {
  // The whole text is bounded too, so that a store too large or too deep is named
  // as such rather than as a heap of skipped pieces.
  if (const auto problem = tomlShapeProblem(text, TomlLimits{kMaxStoreBytes, kMaxStoreDepth})) {
    refuseWhole(path, text, *problem);
  }
  Registry r;
  const Reader reader{r, path};
  for (const Chunk& c : chunksOf(text)) reader.chunk(c);
  return r;
}

void Registry::update(const std::string& path, const std::function<void(Registry&)>& change) {
  // Writers through a link and writers of its file share one lock.
  const StoreLock lock(linkTarget(path), kStoreLockWait, kStoreLockWait);
  Registry r = load(path);
  if (const auto refusal = r.rewriteRefusal(path)) throw RegistryError(*refusal);
  change(r);
  r.save(path);
}

std::optional<std::string> Registry::rewriteRefusal(const std::string& path) const {
  if (marked_ || !content_ || foreign_.empty()) return std::nullopt;
  return path + " is not a registration store: it has no line kind = \"" + std::string(kKind) +
         "\", and " + foreign_ +
         ", which a store does not; it is not rewritten (point KP_REGISTRY at the store)";
}

void Registry::save(const std::string& path) const {
  // Each table through the TOML writer, so that every key and value is quoted as
  // it must be; what was kept goes back where it stood, as it stood.
  const auto written = [](const char* name, toml::table table) {
    std::ostringstream out;
    out << toml::table{{name, std::move(table)}} << "\n";
    return out.str();
  };
  std::vector<const KeptText*> kept;
  for (const SkippedRecord& bad : skipped_) kept.push_back(&bad.kept);
  for (const KeptText& k : unknown_) kept.push_back(&k);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const KeptText* a, const KeptText* b) { return a->line < b->line; });
  const auto keptIn = [&](std::string_view table, bool ownHeader) {
    std::string out;
    for (const KeptText* k : kept) {
      if (k->ownHeader == ownHeader && (ownHeader || k->table == table)) {
        out += ownHeader ? "\n" + k->text : k->text;
      }
    }
    return out;
  };

  std::string out =
      "# KpPoolManager host registration store; written by the components' "
      "DllRegisterServer.\nformat = 1\nkind = \"" +
      std::string(kKind) + "\"\n";
  out += keptIn("", false);
  toml::table progIds;
  for (const auto& [p, c] : progIds_) progIds.insert(p, c);
  out += "\n" + written("progid", std::move(progIds)) + keptIn("progid", false);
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
  if (!classes.empty()) out += "\n" + written("class", std::move(classes));
  toml::table libs;
  for (const auto& [id, l] : typeLibs_) {
    libs.insert(
        id, toml::table{{"version", l.version}, {"description", l.description}, {"path", l.path}});
  }
  if (!libs.empty()) out += "\n" + written("typelib", std::move(libs));
  toml::table ifaces;
  for (const auto& [id, i] : interfaces_) {
    ifaces.insert(id, toml::table{{"name", i.name}, {"typelib", i.typeLibId}});
  }
  if (!ifaces.empty()) out += "\n" + written("interface", std::move(ifaces));
  // Lines kept from tables of many records go under a header of their table.
  for (const char* table : {"class", "typelib", "interface"}) {
    if (std::string lines = keptIn(table, false); !lines.empty()) {
      out += "\n[" + std::string(table) + "]\n" + lines;
    }
  }
  out += keptIn("", true);
  // A writer never writes what its own readers refuse.
  if (out.size() > kMaxStoreBytes) {
    throw RegistryError("the registration store " + path + " would be larger than " +
                            std::to_string(kMaxStoreBytes) +
                            " bytes, which no reader takes; it is left as it was (kppool "
                            "unregister the libraries no longer used, or remove what the "
                            "store's readers skip)",
                        EFBIG);
  }
  // Never readable by more than before: a store its owner made private stays so.
  const std::string target = linkTarget(path);
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0644) : 0644;
  writeAtomically(target, out, mode);
  storeChanged();
}

void Registry::dropSkipped(std::string_view section, std::string_view id) {
  const auto canonical = canonicalGuid(id);
  std::erase_if(skipped_, [&](const SkippedRecord& bad) {
    if (bad.section != section) return false;
    if (bad.key == id) return true;
    // ProgIDs match as the store matches them, whatever their letter case.
    if (section == "progid") return !ProgIdLess{}(bad.key, id) && !ProgIdLess{}(id, bad.key);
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
  // TOML text is UTF-8: a path of other bytes would be stored as another name.
  if (toUtf8(fromUtf8(record.server)) != record.server ||
      record.server.find('\0') != std::string::npos) {
    throw RegistryError("the server of class " + *g +
                            " is a path that is not valid UTF-8, which the store cannot keep as "
                            "it is; rename the library or the folder on its way",
                        EILSEQ);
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
