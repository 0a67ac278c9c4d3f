// The host's registration store: a TOML file mapping ProgIDs to class ids and
// class ids to the library that serves them, plus type library records. Read
// tolerantly (a missing file is an empty store, a malformed record is skipped and
// named), written atomically, and changed under a lock shared by every writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/store_files.h"

namespace kp::platform::host {

struct ClassRecord {
  std::string progId;  // may be empty
  std::string server;  // absolute path of the library
  std::string threadingModel = "Apartment";
  std::string description;
  std::string typeLibId;  // may be empty
};

struct TypeLibRecord {
  std::string version;
  std::string description;
  std::string path;
};

struct InterfaceRecord {
  std::string name;
  std::string typeLibId;
};

// Text of the store kept exactly as it stands, to be written back where it stood:
// a record that cannot be used, or a table this code does not know.
struct KeptText {
  std::string table;       // the table its lines sit in ("" for the top of the file)
  bool ownHeader = false;  // the text begins with a table header of its own
  std::string text;        // as in the file, ending in a line break
  std::size_t line = 0;    // where it starts in the file, from 1
};

// A record of the store that is not used: the rest of the store still serves.
// Saving writes its text back unchanged, so that a person can still correct it.
struct SkippedRecord {
  std::string section;  // "class", "progid", "typelib", "interface"; "" when not known
  std::string key;      // as written in the file; "" when it cannot be told
  std::string why;
  KeptText kept;
};

// The class id in its canonical form ("{...}", upper case), or nullopt when the
// text is not of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::optional<std::string> canonicalGuid(std::string_view text);
// Whether two texts name the same class id, letter case ignored; false when either
// is not of that form. canonicalGuid(a) == canonicalGuid(b), without building either.
bool sameGuid(std::string_view a, std::string_view b) noexcept;

// Orders ProgIDs without regard to ASCII letter case, as the system registration
// matches them: "kppoolmanager.pool" names the class of "KpPoolManager.Pool". In
// UTF-8 as the store keeps them, or as callers give them.
struct ProgIdLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
  bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
};
using ProgIdMap = std::map<std::string, std::string, ProgIdLess>;

class Registry {
 public:
  // Reads a store; a missing file gives an empty store. Raises RegistryError for a
  // file that cannot be read, that another user could change or replace (see
  // trustProblems), that is larger than kMaxStoreBytes, or that is of another
  // format. The text is read record by record: each table header with its lines,
  // and each line of a table of many records ([progid]), is parsed alone, so a
  // record that does not parse, or is malformed, or repeats the id of an earlier
  // one, is skipped; tables this code does not know are kept.
  static Registry load(const std::string& path);
  // The store held in text; path only names it in errors. Raises RegistryError
  // for text that is too large, too deeply nested or of another format.
  static Registry parse(std::string_view text, const std::string& path);
  // Writes the store through a temporary file and a rename, creating its folder;
  // through a link, the file it leads to is written. Skipped records and unknown
  // tables go back as they stood. A store that would be larger than
  // kMaxStoreBytes, which every reader refuses, is not written (RegistryError,
  // EFBIG): the file stays as it was.
  void save(const std::string& path) const;
  // Read-modify-write under an exclusive lock on PATH.lock (a file private to its
  // owner, waited for at most kStoreLockWait), so that concurrent writers (other
  // threads or processes) each see the others' records. Raises RegistryError, also
  // for a file that is not a store (rewriteRefusal), and whatever change raises
  // (the store is then left as it was).
  static void update(const std::string& path, const std::function<void(Registry&)>& change);

  // The class id registered for a ProgID.
  std::optional<std::string> classIdOf(std::string_view progId) const;
  const ClassRecord* findClass(std::string_view clsid) const;

  // Adds or replaces a class; its ProgID (if any) now points at it. Raises
  // RegistryError (EILSEQ) for a server path that is not UTF-8, which the store's
  // text cannot hold as it is.
  void putClass(const std::string& clsid, ClassRecord record);
  // Removes a class and every ProgID that points at it.
  void removeClass(std::string_view clsid);
  void putTypeLib(const std::string& libId, TypeLibRecord record);
  void removeTypeLib(std::string_view libId);  // and its interfaces
  void putInterface(const std::string& iid, InterfaceRecord record);

  const ProgIdMap& progIds() const { return progIds_; }
  const std::map<std::string, ClassRecord, std::less<>>& classes() const { return classes_; }
  const std::map<std::string, TypeLibRecord, std::less<>>& typeLibs() const { return typeLibs_; }
  const std::map<std::string, InterfaceRecord, std::less<>>& interfaces() const {
    return interfaces_;
  }
  const std::vector<SkippedRecord>& skipped() const { return skipped_; }
  // Tables and keys this code does not know, kept as they stood.
  const std::vector<KeptText>& unknown() const { return unknown_; }
  // Why the file this was read from must not be rewritten as a store, naming
  // path; nullopt when it may be. A store bears the line kind = "kppool
  // registration store" (written by every save); a file without it is taken for a
  // store of an earlier release when it holds nothing a store does not (other
  // tables or keys, text that is not TOML), and any file holding no key at all
  // may be written.
  std::optional<std::string> rewriteRefusal(const std::string& path) const;

 private:
  ProgIdMap progIds_;
  std::map<std::string, ClassRecord, std::less<>> classes_;
  std::map<std::string, TypeLibRecord, std::less<>> typeLibs_;
  std::map<std::string, InterfaceRecord, std::less<>> interfaces_;
  std::vector<SkippedRecord> skipped_;
  std::vector<KeptText> unknown_;
  bool marked_ = false;   // the text bore the store's kind line
  bool content_ = false;  // the text held a key or a table at all
  std::string foreign_;   // the first thing read that a store does not hold

  // A new record under id replaces a skipped one written under the same id.
  void dropSkipped(std::string_view section, std::string_view id);
  // Reading, piece by piece (a table header and its lines, or one line).
  struct Reader;
  friend struct Reader;
};

// Read-modify-write of the store at registryPath(); raise RegistryError.
void registerClass(const std::string& clsid, const ClassRecord& record);
void unregisterClass(std::string_view clsid);

// How long creation by ProgID trusts what it last read of the store: the store's
// path and file identity are checked again at most this often (on a steady clock),
// so a change written by another process, or by another library's own copy of
// this code, is seen within this bound. A ProgID not yet resolved, or not found,
// is looked up in the store as it is now.
inline constexpr std::chrono::milliseconds kStoreRecheckInterval{1000};

// Says that the store, or the environment that names it, may have changed: the
// next creation checks the store's path and identity at once. Registry::save calls
// it; so does whoever changes the store or KP_REGISTRY by other means and needs
// the change seen before kStoreRecheckInterval has passed.
void storeChanged() noexcept;
// How often storeChanged has been called in this process (by this copy of the code).
uint64_t storeChanges() noexcept;

}  // namespace kp::platform::host
