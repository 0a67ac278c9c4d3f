// Pool: initialisation and termination, the gated pool operations, the bind
// members and the member table through which callers reach them.
#include "pool/pool.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/collection.h"
#include "platform/creation.h"
#include "platform/identity.h"
#include "platform/latebound.h"
#include "platform/text.h"
#include "security/errors.h"

namespace kp::pool {

using platform::CallKind;
using platform::Member;
using platform::ObjectRef;
using platform::Text;
using platform::TextView;
using platform::Variant;

struct Pool::Items : platform::KeyedCollection<EntryRef> {};

namespace {

using platform::row;

// What CheckOut hands out for an entry that is out.
const ObjectRef kNothing;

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
    : m_colItems(std::make_unique<Items>()),
      m_oSecurity(platform::make<security::ComponentSecurity>()) {
  m_oSecurity->setSecure(true);
}

Pool::~Pool() {
  // Termination closes no data source: the entries only go, and each that no
  // caller still holds releases its data-access object.
  try {
    releaseAll(true);
  } catch (...) {
    // The silent gate raises nothing; nothing else in the walk can fail.
  }
  m_colItems->clear();
  m_oSecurity.reset();
}

std::size_t Pool::count() const noexcept {
  return m_colItems->size();
}

bool Pool::checkAccess(bool bSilent) const {
  return m_oSecurity->verifyAccess(bSilent);
}

void Pool::releaseAll(bool bSilent) {
  checkAccess(bSilent);
  // Each entry is taken and let go again; nothing is removed or called.
  m_colItems->forEach([](int32_t, const EntryRef& item) {
    const EntryRef taken = item;  // NOLINT(performance-unnecessary-copy-initialization)
  });
}

ObjectRef Pool::add(int32_t lSequenceKey) {
  // The bind calls out to the new object, which may call back and let go of
  // every outside reference to this pool meanwhile.
  const PoolRef self(this);
  checkAccess(false);
  if (lSequenceKey <= 0) return nullptr;
  // A key already present is refused before anything is created, so the
  // existing entry stays and no data-access object is made and then lost.
  if (m_colItems->contains(lSequenceKey))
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

  // The entry is made once the object has accepted the bind, just before it is
  // filed: nothing can see it earlier, and made here it lies next to its
  // collection node in memory, which keeps lookups in a large pool fast.
  const EntryRef entry = platform::make<PooledObject>();
  entry->setSequenceKey(lSequenceKey);
  entry->setAvailable(true);
  entry->setObject(created);
  // Raises the duplicate-key error if a call back during the bind filed this key.
  m_colItems->add(lSequenceKey, entry);
  return entry->object();
}

void Pool::closeSource(const EntryRef& entry) {
  const ObjectRef target = entry->object();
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
  EntryRef entry;
  if (EntryRef* found = m_colItems->find(lSequenceKey)) {
    entry = *found;
  } else {
    failed = true;
  }
  if (entry) {
    try {
      closeSource(entry);
    } catch (const platform::Error&) {
      failed = true;
    }
  }
  // The entry goes whether or not it was found or its source could be closed.
  try {
    m_colItems->remove(lSequenceKey);
  } catch (const platform::Error&) {
    failed = true;
  }
  return !failed;
}

ObjectRef Pool::object(int32_t lSequenceKey, std::optional<bool> /*bCheckOut*/) {
  checkAccess(false);
  const EntryRef* found = m_colItems->find(lSequenceKey);
  return found ? (*found)->object() : nullptr;
}

void Pool::checkIn(int32_t lSequenceKey) {
  checkAccess(false);
  m_colItems->item(lSequenceKey)->setAvailable(true);
}

const ObjectRef& Pool::checkOut(int32_t lSequenceKey) {
  checkAccess(false);
  // Nothing here calls out, so the collection's own reference is enough.
  const EntryRef& entry = m_colItems->item(lSequenceKey);
  if (!entry->available()) return kNothing;
  entry->setAvailable(false);
  return entry->object();
}

EntryRef Pool::pooledObject(int32_t lSequenceKey) {
  checkAccess(false);
  return m_colItems->item(lSequenceKey);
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
  std::vector<std::pair<int32_t, EntryRef>> taken;
  taken.reserve(m_colItems->size());
  m_colItems->forEach([&](int32_t k, const EntryRef& item) { taken.emplace_back(k, item); });
  for (const auto& [k, entry] : taken) {
    try {
      closeSource(entry);
    } catch (const platform::Error&) {
      // Absorbed for this entry only.
    }
  }
  for (const auto& [k, entry] : taken) {
    const EntryRef* still = m_colItems->find(k);
    if (still != nullptr && *still == entry) m_colItems->remove(k);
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
