// Creation by ProgID on Linux: the registration store names the class id and its
// library, and what each ProgID resolves to is kept for a bounded time; the loader
// opens the library once and asks its class factory for an instance. Every failure
// becomes the cannot-create error, saying what is wrong.
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/creation.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"

namespace kp::platform {
namespace host {
namespace {

// What a ProgID resolves to in the store: its class id, in canonical form, and the
// record of that class (the library that serves it).
struct Resolution {
  std::string clsid;
  ClassRecord record;
};
using ResolutionRef = std::shared_ptr<const Resolution>;

// Why a ProgID resolves to nothing, for the error: the ProgID as UTF-8, the store
// looked in, and the class id it names when that class has no record.
struct Unresolved {
  std::string progId;
  std::string store;
  std::optional<std::string> clsid;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The store as last read, and what each ProgID created since resolved to, so that
// creation neither reads the environment, stats the store nor parses it on every
// call. What was read is trusted for kStoreRecheckInterval on a steady clock, or
// until this process writes the store (storeChanged); then the next creation reads
// the store's path again and compares its file identity (any register or
// unregister, an edit or a chmod changes it), and a changed store is read again and
// forgets every resolution. A ProgID not resolved yet, or not found, checks the
// store at once. A failed read is kept the same way: a broken store is not parsed
// again while its file is unchanged.
class ResolutionCache {
 public:
  // Null when the ProgID resolves to nothing (unresolved says why); raises the
  // RegistryError of a store that cannot be read.
  ResolutionRef resolve(TextView progId, Unresolved& unresolved) {
    const std::lock_guard lock(m_);
    const Instant now = coarseNow();
    const uint64_t changes = storeChanges();  // before the check: a write during it shows next time
    if (read_ && changes == changesSeen_ && now - checkedAt_ < kStoreRecheckInterval) {
      // A caller creates by one spelling again and again: that one is compared
      // as it stands, before the map compares letter by letter without case.
      if (last_ && progId == lastProgId_) return last_;
      if (const auto it = resolved_.find(progId); it != resolved_.end()) return remember(*it);
    }
    recheck(now, changes);
    if (failure_) throw RegistryError(*failure_);
    if (const auto it = resolved_.find(progId); it != resolved_.end()) return remember(*it);

    unresolved.progId = toUtf8(progId);
    unresolved.store = path_;
    const auto clsid = registry_.classIdOf(unresolved.progId);  // canonical, as the store keeps it
    if (!clsid) return nullptr;
    const auto record = registry_.classes().find(*clsid);
    if (record == registry_.classes().end()) {
      unresolved.clsid = clsid;
      return nullptr;
    }
    // Entries come only from ProgIDs the store names, one per ProgID whatever its
    // spelling; the cap bounds what odd spellings (lone surrogates) could add.
    if (resolved_.size() >= kMaxResolutions) forget();
    auto resolution = std::make_shared<const Resolution>(Resolution{*clsid, record->second});
    return remember(*resolved_.emplace(Text(progId), std::move(resolution)).first);
  }

 private:
  static constexpr std::size_t kMaxResolutions = 256;
  using Instant = std::chrono::nanoseconds;

  // The coarse monotonic clock: a read of the kernel's last tick, a few
  // milliseconds behind at most, which the bound of a second does not feel.
  static Instant coarseNow() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  const ResolutionRef& remember(const std::pair<const Text, ResolutionRef>& entry) {
    lastProgId_ = entry.first;
    last_ = entry.second;
    return last_;
  }

  void forget() noexcept {
    resolved_.clear();
    lastProgId_.clear();
    last_.reset();
  }

  void recheck(Instant now, uint64_t changes) {
    std::string path = registryPath();
    struct stat identity {};
    const bool exists = ::stat(path.c_str(), &identity) == 0;
    if (!read_ || path != path_ || exists != exists_ ||
        (exists && !sameFile(identity, identity_))) {
      read_ = true;
      path_ = std::move(path);
      exists_ = exists;
      identity_ = identity;
      forget();
      try {
        registry_ = Registry::load(path_);
        failure_.reset();
      } catch (const RegistryError& e) {
        registry_ = Registry();
        failure_ = e.what();
      }
    }
    checkedAt_ = now;
    changesSeen_ = changes;
  }

  std::mutex m_;
  bool read_ = false;
  std::string path_;
  struct stat identity_ {};
  bool exists_ = false;
  Registry registry_;
  std::optional<std::string> failure_;  // the RegistryError of the last read
  Instant checkedAt_{};
  uint64_t changesSeen_ = 0;
  // ProgIDs as given, every spelling of one ProgID one entry, as the store matches them.
  std::map<Text, ResolutionRef, ProgIdLess> resolved_;
  // The entry of resolved_ found last, under its own spelling.
  Text lastProgId_;
  ResolutionRef last_;
};

ResolutionCache& resolutions() {
  static ResolutionCache cache;
  return cache;
}

}  // namespace

}  // namespace host

ObjectRef createObject(TextView progId) {
  host::Unresolved unresolved;
  host::ResolutionRef found;
  try {
    found = host::resolutions().resolve(progId, unresolved);
  } catch (const host::RegistryError& e) {
    host::cannotCreate(e.what());
  }
  if (!found) {
    if (!unresolved.clsid) {
      host::cannotCreate("the ProgID " + unresolved.progId + " is not registered in " +
                         unresolved.store);
    }
    host::cannotCreate("the ProgID " + unresolved.progId + " names the class " + *unresolved.clsid +
                       ", which has no library registered in " + unresolved.store);
  }
  const std::string& clsid = found->clsid;
  const host::ClassRecord& record = found->record;
  // A factory of its own for each creation, not a kept one: a live factory is an
  // object of its library, which would keep the library's DllCanUnloadNow saying no
  // to anyone who asks, and it answers only the thread that made it.
  int32_t rc = 0;
  const ObjectRef factory = host::classObject(record.server, clsid, rc);
  if (rc != host::kOk || !factory) {
    host::cannotCreate("the library " + record.server + " does not serve the class " + clsid +
                       " of the ProgID " + toUtf8(progId));
  }
  try {
    // By the dispatch id the host's server interface gives CreateInstance.
    Variant made = callById(factory, host::kDispCreateInstance, CallKind::Method);
    if (made.isObject() && made.objectValue()) return made.objectValue();
  } catch (const Error& e) {
    host::cannotCreate("the class factory of " + toUtf8(progId) +
                       " failed: " + toUtf8(e.description()));
  }
  host::cannotCreate("the class factory of " + toUtf8(progId) + " returned no object");
}

}  // namespace kp::platform
