// Pool: initialisation and termination, the gated pool operations, the bind
// members and the member table through which callers reach them.
#include "pool/pool.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/creation.h"
#include "platform/identity.h"
#include "platform/latebound.h"
#include "platform/text.h"
#include "pool/entry_table.h"
#include "security/errors.h"

namespace kp::pool {

using platform::CallKind;
using platform::Member;
using platform::ObjectRef;
using platform::Text;
using platform::TextView;
using platform::Variant;

// The entries by key, each with its word (entry_word.h): the PooledObject is made
// on the first PooledObject call.
struct Pool::Entries {
  using Entry = EntryTable::Entry;

  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() { clear(); }

  // The key's entry; raises the not-found error when absent.
  Entry& entry(int32_t key) {
    Entry* found = table.find(key);
    if (found == nullptr) throw platform::platformError(platform::errc::kInvalidProcedureCall);
    return *found;
  }

  // Files a new, free entry; raises the duplicate-key error when the key is present.
  void add(int32_t key, ObjectRef object) {
    if (table.find(key) != nullptr) throw platform::platformError(platform::errc::kDuplicateKey);
    table.insert(key, EntryWord::freeEntry()).word.hold(object.detach());
  }

  // Takes the key's entry out; false when absent. The reference goes once the
  // table is consistent again.
  bool remove(int32_t key) noexcept {
    Entry* found = table.find(key);
    if (found == nullptr) return false;
    table.erase(*found).release();
    return true;
  }

  // The entry's own object, made on first use.
  static EntryRef entryObject(Entry& entry) {
    if (!entry.word.isMade()) {
      EntryRef e = platform::make<PooledObject>();
      e->setSequenceKey(entry.key);
      e->setAvailable(entry.word.isFree());
      e->setObject(ObjectRef::adopt(entry.word.held()));
      entry.word = EntryWord::madeOf(e.detach());
    }
    return EntryRef(entry.word.entryObject());
  }

  // Empties the table, then lets go of every entry in filing order.
  void clear() noexcept {
    const EntryTable taken = std::move(table);
    taken.forEach([](const Entry& e) { e.word.release(); });
  }

  EntryTable table;
};

namespace {

using platform::row;

// lSequenceKey arrives as any value a caller can pass by reference; each row
// converts it to a Long before the member runs. Each row publishes its member as
// the type library source declares it: name, id, kind and parameter names (callers
// may pass arguments by name), and which of them may be left out.
constexpr auto kMembers = platform::withIdentity<idl::Pool>(std::array{
    row<&Pool::add>(idl::Pool::Add),
    row<&Pool::remove>(idl::Pool::Remove),
    row<&Pool::object>(idl::Pool::Object),
    row<&Pool::checkIn>(idl::Pool::CheckIn),
    row<&Pool::checkOut>(idl::Pool::CheckOut),
    row<&Pool::pooledObject>(idl::Pool::PooledObject),
    row<&Pool::clear>(idl::Pool::Clear),
    row<&Pool::bindInit>(idl::Pool::BindInit),
    row<&Pool::isBound>(idl::Pool::IsBound),
    row<&Pool::isSecure>(idl::Pool::IsSecure),
});

}  // namespace

std::span<const Member<Pool>> Pool::members() {
  return kMembers;
}

Pool::Pool()
    : m_colItems(std::make_unique<Entries>()),
      m_oSecurity(platform::make<security::ComponentSecurity>()) {
  m_oSecurity->setSecure(true);
}

Pool::~Pool() {
  // Termination closes no data source: the entries only go, and each that no
  // caller still holds releases its data-access object.
  releaseAll(true);  // no try: the silent gate raises nothing
  m_colItems->clear();
  m_oSecurity.reset();
}

std::size_t Pool::count() const noexcept {
  return m_colItems->table.size();
}

bool Pool::checkAccess(bool bSilent) const {
  return m_oSecurity->verifyAccess(bSilent);
}

void Pool::releaseAll(bool bSilent) {
  checkAccess(bSilent);
  // Each entry would be taken and let go again, which removes and calls nothing:
  // only the gate is left to pass.
}

ObjectRef Pool::add(int32_t lSequenceKey) {
  // The bind calls out to the new object, which may call back and let go of
  // every outside reference to this pool meanwhile.
  const PoolRef self(this);
  checkAccess(false);
  if (lSequenceKey <= 0) return nullptr;
  // A key already present is refused before anything is created, so the
  // existing entry stays and no data-access object is made and then lost.
  if (m_colItems->table.find(lSequenceKey) != nullptr)
    throw platform::platformError(platform::errc::kDuplicateKey);

  ObjectRef created;
  try {
    created = platform::createObject(kDataServicesProgId);
  } catch (const platform::Error&) {
    // The creation's own error is replaced by the start-up failure below.
  }
  if (!created) throw security::startupFailure();

  // A security object of this call's own: neither secured nor bound.
  const security::SecurityRef binder = platform::make<security::ComponentSecurity>();
  if (!binder->bindComponent(created, true)) return nullptr;

  // Filed once the object has accepted the bind, free. Raises the duplicate-key
  // error if a call back during the bind filed this key.
  ObjectRef result = created;
  m_colItems->add(lSequenceKey, std::move(created));
  return result;
}

void Pool::closeSource(const ObjectRef& target) {
  if (!target) return;
  // By name, as the data peer's description publishes them: any peer may answer.
  using Peer = peers::idl::Data;
  const Variant connected = platform::call(target, Peer::IsConnected.name, CallKind::PropertyGet);
  if (!connected.isNull() && connected.toBoolean()) {
    platform::call(target, Peer::CloseSource.name, CallKind::Method);
  }
}

bool Pool::remove(int32_t lSequenceKey) {
  const PoolRef self(this);  // the data-access object is called out to
  try {
    if (!checkAccess(false)) return false;
  } catch (const platform::Error&) {
    return false;
  }
  bool failed = false;
  if (const EntryTable::Entry* found = m_colItems->table.find(lSequenceKey)) {
    // Held while it is called: the call may remove the entry.
    const ObjectRef target(found->word.object());
    try {
      closeSource(target);
    } catch (const platform::Error&) {
      failed = true;
    }
  } else {
    failed = true;
  }
  // The entry goes whether or not it was found or its source could be closed.
  if (!m_colItems->remove(lSequenceKey)) failed = true;
  return !failed;
}

ObjectRef Pool::object(int32_t lSequenceKey, std::optional<bool> /*bCheckOut*/) {
  checkAccess(false);
  const EntryTable::Entry* found = m_colItems->table.find(lSequenceKey);
  return found ? ObjectRef(found->word.object()) : nullptr;
}

void Pool::checkIn(int32_t lSequenceKey) {
  checkAccess(false);
  EntryTable::Entry& found = m_colItems->entry(lSequenceKey);
  if (found.word.isMade()) {
    found.word.entryObject()->setAvailable(true);
  } else {
    found.word.setFree(true);
  }
}

ObjectRef Pool::checkOut(int32_t lSequenceKey) {
  return ObjectRef(checkOutBorrowed(lSequenceKey));
}

platform::Object* Pool::checkOutBorrowed(int32_t lSequenceKey) {
  checkAccess(false);
  // Nothing here calls out, so the table's own reference is enough.
  EntryTable::Entry& found = m_colItems->entry(lSequenceKey);
  if (found.word.isMade()) {
    PooledObject* entry = found.word.entryObject();
    if (!entry->available()) return nullptr;
    entry->setAvailable(false);
    return entry->objectPointer();
  }
  if (!found.word.isFree()) return nullptr;
  found.word.setFree(false);
  return found.word.held();
}

EntryRef Pool::pooledObject(int32_t lSequenceKey) {
  checkAccess(false);
  return Entries::entryObject(m_colItems->entry(lSequenceKey));
}

// Clear empties the pool and treats every entry as Remove does: in filing order,
// each data-access object that reports itself connected has its source closed,
// and a failing object does not keep the others from being closed or removed.
// The entries are taken first, so a call back into the pool during a close cannot
// disturb the walk; only the entries taken are removed, so an entry filed by such
// a call back stays rather than going unclosed. Termination does not come here:
// it closes nothing.
void Pool::clear() {
  const PoolRef self(this);
  checkAccess(false);
  // An entry is known by its data-access object: only Add files one, always with
  // a new object, and the taken reference keeps the old one from being reused.
  std::vector<std::pair<int32_t, ObjectRef>> taken;
  taken.reserve(m_colItems->table.size());
  m_colItems->table.forEach(
      [&](const EntryTable::Entry& e) { taken.emplace_back(e.key, ObjectRef(e.word.object())); });
  for (const auto& [k, object] : taken) {
    try {
      closeSource(object);
    } catch (const platform::Error&) {
      // Absorbed for this entry only.
    }
  }
  for (const auto& [k, object] : taken) {
    const EntryTable::Entry* still = m_colItems->table.find(k);
    if (still != nullptr && still->word.object() == object.get()) m_colItems->remove(k);
  }
}

void Pool::bindInit(const Variant& v) {
  // The caller's BindReply runs during the handshake and may let go of the pool.
  const PoolRef self(this);
  const security::SecurityRef security = m_oSecurity;
  security->handleBindInit(Variant(v));
}

bool Pool::isBound() const {
  return m_oSecurity->verifyAccess(true);
}

bool Pool::isSecure() const noexcept {
  return m_oSecurity->secure();
}

}  // namespace kp::pool
