// The demo: one pool, created by ProgID and driven late bound by member name as
// any other component of the application would, through its typical use. Every
// step checks what it shows; the first surprise ends the demo with exit 1.
#include "demo.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <map>
#include <vector>

#include "console.h"
#include "platform/creation.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "security/settings.h"
#include "setup.h"

namespace kp::tools {
namespace {

namespace fs = std::filesystem;
using platform::CallKind;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;

// The set-up functions run in a fixed order (folder, settings, registration, database) and record
// their paths in a Prepared. They also set the environment variables that name the demo's own
// files, each before the calls that depend on it. Walk then goes through its steps with one pool,
// one security object and a map of the data objects that Add returned, each step relying on the
// state the earlier ones left. An unexpected result becomes a ToolError, and runDemo turns
// whatever standard exception reaches it into a message and status 1.
constexpr const char* kTable = "visits";

// What the set-up found or made, for the closing hint.
struct Prepared {
  std::string folder;
  std::string settings;
  // Empty until prepareRegistration starts; runDemo reads that as the sign of whether there are
  // paths worth naming in its hint.
  std::string registry;
  std::string database;
  std::string poolLibrary;
  std::string peerLibrary;
};

Variant get(const ObjectRef& o, std::u16string_view name,
            std::initializer_list<Variant> args = {}) {
  return platform::call(o, name, CallKind::PropertyGet, args);
}

Variant run(const ObjectRef& o, std::u16string_view name,
            std::initializer_list<Variant> args = {}) {
  return platform::call(o, name, CallKind::Method, args);
}

Variant key(int32_t k) {
  return Variant::fromLong(k);
}

Variant text(std::string_view utf8) {
  return Variant::text(platform::fromUtf8(utf8));
}

std::string rowCount(const Variant& n) {
  return show(n) + (n.toLong() == 1 ? " row" : " rows");
}

std::string yesNo(bool b) {
  return b ? "True" : "False";
}

void expect(bool ok, const std::string& what) {
  if (!ok) throw ToolError(what);
}

// Short names for objects, so a reader sees which references are one object.
class ObjectNames {
 public:
  std::string of(const ObjectRef& o) {
    if (!o) return "Nothing";
    // The address is the key and no reference is held, so a name is good only while its object
    // lives; Walk keeps the data objects in added_ for that reason. The number is the map's size
    // after the insertion, so the first object seen is #1.
    auto [it, added] = names_.try_emplace(o.get(), "");
    if (added) it->second = "data object #" + std::to_string(names_.size());
    return it->second;
  }

 private:
  std::map<const platform::Object*, std::string> names_;
};

// Runs a call that must raise; answers the error it raised.
template <class F>
platform::Error mustRaise(F&& f, const std::string& what) {
  try {
    const Variant v = f();
    // Reached only when f returned normally. The handler below takes platform::Error alone, so an
    // exception of another kind from f goes on to the caller.
    throw ToolError(what + " answered " + show(v) + " instead of raising an error");
  } catch (const platform::Error& e) {
    return e;
  }
}

void prepareFolder(const std::string& folder) {
  // Folders made on the way are writable by their owner alone, whatever the umask:
  // the components refuse settings and a store under a folder others may write.
  fs::path at;
  bool made = false;
  for (const fs::path& part : fs::path(folder)) {
    // A trailing slash ends the path with an empty part. Without this skip, mkdir would run again
    // on the folder just made, fail, and leave made false.
    if (part.empty()) continue;
    at /= part;
    // Failure is normal here, as the upper folders mostly exist. Each turn overwrites made, so
    // after the loop it tells only whether the last folder is new. The umask can take bits away
    // from 0755 but never add write access for others.
    made = ::mkdir(at.c_str(), 0755) == 0;
  }
  std::error_code ec;
  // Only a folder made just now is narrowed to its owner; one that was there before keeps its
  // mode.
  if (made) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The one test of success: errors of mkdir and of the permission change are ignored above, and
  // what counts is that a folder stands there at the end.
  if (!fs::is_directory(folder)) throw ToolError("cannot make the work folder " + folder);
}

// Demo keys of the demo's own folder: made once, reused while they are usable.
void prepareSettings(Prepared& p, Console& c) {
  p.settings = p.folder + "/kpsecurity.toml";
  std::string note;
  if (fs::exists(p.settings)) {
    try {
      // Loaded only to learn whether it throws; the settings themselves are dropped.
      security::loadSettingsFile(p.settings);
      note = "reused";
    } catch (const security::SettingsError& e) {
      note = "replaced with fresh keys, mode 0600 (the old file was unusable: " +
             (e.problems().empty() ? std::string(e.what()) : e.problems().front()) + ")";
    }
  } else {
    note = "created with fresh keys, mode 0600";
  }
  // The note doubles as the decision: a missing file and an unusable one both get fresh keys, and
  // only a file that loaded is left alone.
  if (note != "reused") platform::writePrivateFile(p.settings, security::generateSettingsToml());
  setEnv("KP_SECURITY_SETTINGS", p.settings);
  c.line("settings", p.settings + " (" + note + ")");
}

void prepareRegistration(Prepared& p, Console& c) {
  p.registry = p.folder + "/registry.toml";
  // Must come before the first lookup below, so that lookups and registrations use the store in
  // the work folder.
  setEnv("KP_REGISTRY", p.registry);
  c.line("registration store", p.registry);
  // The pointers lead into p, so the absolute path written back in the loop is also the one
  // unloadQuestion asks about at the end.
  const std::pair<const char*, std::string*> libraries[] = {{kPoolProgId, &p.poolLibrary},
                                                            {kPeerProgId, &p.peerLibrary}};
  for (const auto& [progId, library] : libraries) {
    *library = absolutePath(*library);
    if (!fs::exists(*library)) {
      throw ToolError("the library " + *library + " does not exist; build it, or name another " +
                      "with --pool-library / --peer-library");
    }
    std::optional<std::string> current;
    try {
      current = registeredLibrary(progId);
    } catch (const platform::host::RegistryError& e) {
      throw ToolError(std::string(e.what()) + "; remove the file and run the demo again");
    }
    std::string note = "reused";
    // An empty optional is unequal to every string, so this covers both a ProgID with no
    // registration and one that points at another library.
    if (current != *library) {
      registerLibrary(*library);
      // The store is read again, because what matters is that the ProgID now leads to this very
      // path.
      expect(registeredLibrary(progId) == *library,
             "DllRegisterServer of " + *library + " did not register " + progId);
      note = current ? "registered (was " + *current + ")" : "registered";
    }
    c.line(std::string("  ") + progId, note + ": " + *library);
  }
}

// The demo database, made through the peer itself: this program speaks to data
// only through the component, as the application does.
void prepareDatabase(Prepared& p, Console& c) {
  p.database = p.folder + "/demo.sqlite";
  // Asked before the component can create the file; asked later, a first run would also report the
  // database as reused.
  const bool existed = fs::exists(p.database);
  setEnv("KP_DATA_SOURCE", p.database);
  ObjectRef data;
  try {
    data = platform::createObject(platform::fromUtf8(kPeerProgId));
  } catch (const platform::Error& e) {
    throw ToolError("cannot create " + std::string(kPeerProgId) + ": " + e.what());
  }
  const security::SecurityRef client = platform::make<security::ComponentSecurity>();
  try {
    client->bindComponent(data, false);
  } catch (const platform::Error& e) {
    throw ToolError("this program cannot bind to " + std::string(kPeerProgId) + ": " + e.what());
  }
  // IF NOT EXISTS keeps the rows of earlier runs, which is why the counts shown later grow from
  // run to run.
  run(data, u"Execute",
      {text("CREATE TABLE IF NOT EXISTS visits (id INTEGER PRIMARY KEY, sequence_key INTEGER "
            "NOT NULL, note TEXT NOT NULL, at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)")});
  const Variant rows = run(data, u"Query", {text("SELECT COUNT(*) FROM visits")});
  // The count is already in rows, so the set-up can let go of its source here; the walk's data
  // objects open their own.
  run(data, u"CloseSource");
  c.line("data source",
         p.database + " (" +
             (existed ? "reused: table " + std::string(kTable) + " holds " + rowCount(rows) + ")"
                      : "created with table " + std::string(kTable) + ")"));
}

// The host's unload question for one library, in words.
std::string unloadAnswer(const std::string& library) {
  const platform::host::EntryPoints e = platform::host::loadLibrary(library);
  if (e.canUnloadNow == nullptr) return "exports no DllCanUnloadNow";
  // unloadQuestion tests whether the answer starts with "may", so that word must stay at the front
  // of this text and out of the front of the others.
  return e.canUnloadNow() == platform::host::kOk ? "may unload: no object alive"
                                                 : "stays loaded: objects alive";
}

// The typical use, a step a function; they share the pool, the caller's security
// object and the data objects that Add handed out.
class Walk {
 public:
  Walk(const Prepared& p, Console& c) : p_(p), c_(c) {}

  void perform() {
    Stopwatch t0;
    // The order is part of the demo: removeAgain needs entry 7 gone, addDuplicateKey needs entry 8
    // present, and releasePool needs the caller to hold 8 and 9 still.
    createPool();
    lockedWhenFresh();
    bind();
    addThree();
    lendAndReturn();
    readByKey();
    removeClosesTheSource();
    removeAgain();
    addDuplicateKey();
    releasePool();
    unloadQuestion();
    c_.blank();
    c_.out() << "All " << c_.steps() << " steps went as expected (" << std::fixed
             << std::setprecision(1) << t0.ms() << std::defaultfloat << " ms).\n";
  }

 private:
  void createPool();
  void lockedWhenFresh();
  void bind();
  void addThree();
  void lendAndReturn();
  void readByKey();
  void removeClosesTheSource();
  void removeAgain();
  void addDuplicateKey();
  void releasePool();
  void unloadQuestion();

  // Both references are to locals of runDemo, which outlive the temporary Walk made there.
  const Prepared& p_;
  Console& c_;
  ObjectNames names_;
  ObjectRef pool_;
  security::SecurityRef caller_;
  // The caller's own references by key. They keep the data objects alive after Remove and after
  // the pool's end, until unloadQuestion clears them.
  std::map<int32_t, ObjectRef> added_;
};

void Walk::createPool() {
  c_.step("Create a pool by ProgID \"KpPoolManager.Pool\"");
  Stopwatch t;
  pool_ = platform::createObject(platform::fromUtf8(kPoolProgId));
  // Taken before ClassName and ClassVersion are read, so that the time shown is that of the
  // creation alone.
  const double ms = t.ms();
  c_.line("createObject",
          "a new " + platform::toUtf8(get(pool_, u"ClassName").toText()) + ", version " +
              platform::toUtf8(get(pool_, u"ClassVersion").toText()),
          ms);
}

void Walk::lockedWhenFresh() {
  c_.step("A fresh pool is secured and locked");
  const bool secure = get(pool_, u"IsSecure").toBoolean();
  const bool bound = get(pool_, u"IsBound").toBoolean();
  c_.line("IsSecure", yesNo(secure));
  c_.line("IsBound", yesNo(bound));
  // Here and in most steps the values are printed before they are checked, so a surprise is
  // already on the screen when the demo stops.
  expect(secure && !bound, "a new pool should be secured and not bound");
  const platform::Error e = mustRaise([&] { return run(pool_, u"Add", {key(7)}); }, "Add 7");
  c_.error("Add 7", e);
  expect(e.number() == security::lockedError().number(), "Add 7 should raise the locked error");
  const bool removed = run(pool_, u"Remove", {key(7)}).toBoolean();
  c_.line("Remove 7", yesNo(removed) + " (a locked pool answers, raises nothing)");
  expect(!removed, "Remove on a locked pool should answer False");
}

void Walk::bind() {
  c_.step("Bind: BindInit with the caller's own ComponentSecurity");
  Stopwatch t;
  caller_ = platform::make<security::ComponentSecurity>();
  // What BindInit answers is not used; IsBound, read afterwards, decides whether the bind took.
  run(pool_, u"BindInit", {Variant::object(caller_)});
  const double ms = t.ms();
  c_.line("BindInit", "challenge sent, answered by BindReply", ms);
  const bool bound = get(pool_, u"IsBound").toBoolean();
  c_.line("IsBound", yesNo(bound));
  expect(bound, "the bind failed: this program and the pool do not share one settings file");
}

void Walk::addThree() {
  c_.step("Add three entries: each creates a KpDataServices.Data, binds it, opens its database");
  for (const int32_t k : {7, 8, 9}) {
    Stopwatch t;
    const Variant v = run(pool_, u"Add", {key(k)});
    const double ms = t.ms();
    // Nothing is an object variant too, only an empty one, so isObject alone would let it through.
    expect(v.isObject() && v.objectValue(), "Add " + std::to_string(k) + " answered " + show(v));
    added_[k] = v.objectValue();
    const bool connected = get(added_[k], u"IsConnected").toBoolean();
    // Names are given in order of first sight: keys 7, 8 and 9 become #1, #2 and #3. The fixed
    // "#2" in releasePool depends on this order.
    c_.line("Add " + std::to_string(k), names_.of(added_[k]) + ", IsConnected " + yesNo(connected),
            ms);
    expect(connected, "the new data object should have its data source open");
  }
}

void Walk::lendAndReturn() {
  c_.step("Lend entry 7 out, run a statement through it, take it back");
  Stopwatch t;
  const ObjectRef lent = get(pool_, u"CheckOut", {key(7)}).toObject();
  const double ms = t.ms();
  c_.line("CheckOut 7", names_.of(lent), ms);
  expect(lent == added_[7], "CheckOut 7 should answer the object Add 7 returned");
  // Kept for the rest of the step: the same entry is asked for Available while lent out and again
  // after CheckIn.
  const ObjectRef entry = get(pool_, u"PooledObject", {key(7)}).toObject();
  c_.line("Available", yesNo(get(entry, u"Available").toBoolean()));

  const char* insert = "INSERT INTO visits (sequence_key, note) VALUES (?, ?)";
  const char* note = "checked out by kppool demo";
  Stopwatch ti;
  // The values after the statement fill its question marks in order: 7 for sequence_key, then the
  // note.
  const Variant changed = run(lent, u"Execute", {text(insert), key(7), text(note)});
  const double msi = ti.ms();
  c_.line("Execute", insert);
  c_.line("", "with 7, \"" + std::string(note) + "\": " + rowCount(changed) + " changed", msi);
  expect(changed.toLong() == 1, "the INSERT should change one row");
  const char* select = "SELECT COUNT(*) FROM visits WHERE sequence_key = ?";
  // Shown but not checked, since the value depends on earlier runs: a third complete run in the
  // same folder shows 3.
  const Variant count = run(lent, u"Query", {text(select), key(7)});
  c_.line("Query", select);
  c_.line("", "with 7: " + show(count) + " (one row for each run of the demo)");

  const Variant again = get(pool_, u"CheckOut", {key(7)});
  c_.line("CheckOut 7 again", show(again) + " (already lent out; no error)");
  expect(again.isObject() && !again.objectValue(), "a second CheckOut should answer Nothing");
  // Needed by the next step as well, which expects entry 7 to read Available True.
  run(pool_, u"CheckIn", {key(7)});
  const bool available = get(entry, u"Available").toBoolean();
  c_.line("CheckIn 7", "Available " + yesNo(available));
  expect(available, "CheckIn should make the entry available");
}

void Walk::readByKey() {
  c_.step("Read entry 7 by key: Object and PooledObject");
  const ObjectRef byKey = get(pool_, u"Object", {key(7)}).toObject();
  c_.line("Object 7", names_.of(byKey));
  const ObjectRef entry = get(pool_, u"PooledObject", {key(7)}).toObject();
  const Variant sequenceKey = get(entry, u"SequenceKey");
  const Variant available = get(entry, u"Available");
  const Variant instantiated = get(entry, u"IsInstantiated");
  const ObjectRef held = get(entry, u"Object").toObject();
  c_.line("PooledObject 7", "SequenceKey " + show(sequenceKey) + ", Available " + show(available) +
                                ", IsInstantiated " + show(instantiated));
  c_.line("PooledObject 7 .Object", names_.of(held));
  // Compares with the reference kept from Add. CheckOut was compared with the same one in
  // lendAndReturn, so the line below may list it too.
  const bool same = byKey == added_[7] && held == added_[7];
  c_.line("one and the same object",
          same ? "yes: Add, CheckOut, Object, PooledObject.Object" : "NO");
  expect(same, "every read should answer the object Add 7 returned");
  expect(sequenceKey.toLong() == 7 && available.toBoolean() && instantiated.toBoolean(),
         "entry 7 should read SequenceKey 7, Available True, IsInstantiated True");
}

void Walk::removeClosesTheSource() {
  c_.step("Remove entry 7: its data source is closed");
  const bool before = get(added_[7], u"IsConnected").toBoolean();
  c_.line("IsConnected before",
          yesNo(before) + " (on " + names_.of(added_[7]) + ", which the caller still holds)");
  Stopwatch t;
  const bool removed = run(pool_, u"Remove", {key(7)}).toBoolean();
  const double ms = t.ms();
  c_.line("Remove 7", yesNo(removed), ms);
  // Asked through the caller's own reference, because the pool no longer has an entry 7 to ask
  // through.
  const bool after = get(added_[7], u"IsConnected").toBoolean();
  c_.line("IsConnected after", yesNo(after) + " (Remove closed the data source)");
  const Variant gone = get(pool_, u"Object", {key(7)});
  c_.line("Object 7", show(gone) + " (the entry is gone)");
  expect(before && removed && !after, "Remove 7 should close the data source and answer True");
}

void Walk::removeAgain() {
  c_.step("Remove entry 7 again");
  const bool removed = run(pool_, u"Remove", {key(7)}).toBoolean();
  c_.line("Remove 7", yesNo(removed) + " (no such entry; no error)");
  expect(!removed, "a second Remove should answer False");
}

void Walk::addDuplicateKey() {
  c_.step("Add a key that is already in the pool");
  const platform::Error e = mustRaise([&] { return run(pool_, u"Add", {key(8)}); }, "Add 8");
  c_.error("Add 8", e);
  // The name is the evidence: had a new object taken the place of the old one, it would be printed
  // as #4 instead of #2.
  c_.line("", "entry 8 stays as it was: " + names_.of(get(pool_, u"Object", {key(8)}).toObject()));
  expect(e.number() == platform::errc::kDuplicateKey,
         "a second Add 8 should raise the duplicate-key error");
}

void Walk::releasePool() {
  c_.step("Let go of the pool: it ends and closes no data source");
  Stopwatch t;
  // The earlier steps held their PooledObject references in locals, which are gone by now, so this
  // is the walk's remaining hold on the pool.
  pool_.reset();
  const double ms = t.ms();
  c_.line("last reference released", "the pool ended", ms);
  // Entry 7 is left out because Remove has already closed its source.
  for (const int32_t k : {8, 9}) {
    const bool connected = get(added_[k], u"IsConnected").toBoolean();
    c_.line("IsConnected", yesNo(connected) + " on " + names_.of(added_[k]) + " (entry " +
                               std::to_string(k) + ", still held)");
    expect(connected, "the pool's end should close no data source");
  }
  // A real statement, since IsConnected alone would not show that the source still works; if it
  // raises, the demo ends here.
  const Variant rows = run(added_[8], u"Query", {text("SELECT COUNT(*) FROM visits")});
  c_.line("Query through data object #2", "COUNT(*) " + show(rows) + ": still usable");
}

void Walk::unloadQuestion() {
  c_.step("Live objects: may each library be unloaded (DllCanUnloadNow)?");
  // The pool library answers for the peer library it loaded as well.
  c_.line("KpPoolManager", unloadAnswer(p_.poolLibrary) + " (its KpDataServices objects are held)");
  // Three, because the object of the removed entry 7 is still in added_ beside those of 8 and 9.
  // These first two answers are only shown; the checks come after the clear.
  c_.line("KpDataServices", unloadAnswer(p_.peerLibrary) + " (the caller holds 3)");
  added_.clear();
  c_.line("", "the caller lets go of its 3 data objects");
  // The peer is asked first: the pool library answers for it as well, so a leftover data object is
  // reported against the library it belongs to.
  const std::string peer = unloadAnswer(p_.peerLibrary);
  c_.line("KpDataServices", peer);
  expect(peer.starts_with("may"), "no data object should outlive its last reference");
  const std::string poolLibrary = unloadAnswer(p_.poolLibrary);
  c_.line("KpPoolManager", poolLibrary);
  expect(poolLibrary.starts_with("may"), "the pool library should be free to go with its peer's");
}

}  // namespace

std::string defaultDemoFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute path counts; an empty or relative value falls through to HOME, where /home/u
  // gives /home/u/.local/state/kppool-demo.
  if (state != nullptr && *state == '/') return std::string(state) + "/kppool-demo";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    throw ToolError("HOME is not set; name a folder with --workdir");
  return std::string(home) + "/.local/state/kppool-demo";
}

int runDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
  // Declared outside the try, like p, because the handler needs the step reached and the paths
  // known so far.
  Console c(out);
  Prepared p;
  try {
    // Made absolute before the other paths are built on it, so those put into the environment do
    // not depend on the current folder.
    p.folder = absolutePath(options.workdir.empty() ? defaultDemoFolder() : options.workdir);
    p.poolLibrary = options.poolLibrary.empty() ? builtPoolLibrary() : options.poolLibrary;
    p.peerLibrary = options.peerLibrary.empty() ? builtPeerLibrary() : options.peerLibrary;
    out << "kppool demo: a pool of KpDataServices.Data objects, driven late bound by member "
           "name\n";
    c.section("Set-up in " + p.folder);
    prepareFolder(p.folder);
    prepareSettings(p, c);
    prepareRegistration(p, c);
    prepareDatabase(p, c);
    Walk(p, c).perform();
    return 0;
  } catch (const std::exception& e) {
    // Writes out the steps printed so far, so that they come before the error text when both
    // streams go to one terminal.
    out.flush();
    // The set-up prints sections, which have no number, so a count of 0 means that the failure
    // came before the first step.
    err << "\nkppool demo: " << (c.steps() > 0 ? "step " + std::to_string(c.steps()) : "set-up")
        << " failed: " << e.what() << '\n';
    // Raised errors carry a number and a source beyond what(); a ToolError or a file system error
    // has neither and skips this line.
    if (const auto* pe = dynamic_cast<const platform::Error*>(&e)) {
      err << "  raised " << hex32(pe->number()) << ", source " << platform::toUtf8(pe->source())
          << '\n';
    }
    // The settings path is set one set-up function earlier than the registry path, so a registry
    // path means that both can be printed.
    if (!p.registry.empty()) {
      err << "  to see what is wrong: KP_REGISTRY=" << p.registry
          << " KP_SECURITY_SETTINGS=" << p.settings << " kppool doctor\n";
    }
    return 1;
  }
}

}  // namespace kp::tools
