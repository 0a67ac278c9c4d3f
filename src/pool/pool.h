// Pool: the component's creatable class. It files entries under caller-chosen
// keys, creates and binds a data-access object for each, lends them out and takes
// them back, and closes their data source on removal. Secured: the pool operations
// pass the access gate of the pool's own security object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kp/data_services_idl.h"
#include "kp/idl_ids.h"
#include "platform/dispatch.h"
#include "platform/identity.h"
#include "platform/variant.h"
#include "pool/pooled_object.h"
#include "security/component_security.h"

namespace kp::pool {

// The ProgID of the data-access objects the pool creates, from the peer's description.
inline constexpr platform::TextView kDataServicesProgId = peers::idl::kProgIdTextData;

class Pool final : public platform::Dispatchable<Pool>, public platform::Identity<Pool> {
 public:
  // The published names, ids and numbers come from KpPoolManager.idl (kp/idl_ids.h).
  static constexpr platform::TextView kQualifiedName = idl::kQualifiedNamePool;
  static constexpr int32_t kClassId = idl::eInterfaceID_Pool;

  // The published members, in slot order.
  static std::span<const platform::Member<Pool>> members();

  // Made only through platform::make. The new pool is secured and locked.
  Pool();

  // Pool operations. Object results are new references to existing objects;
  // Nothing is the null reference.
  // Creates, binds and files a data-access object under the key; Nothing for a
  // key <= 0 or when the object refuses the bind.
  platform::ObjectRef add(int32_t lSequenceKey);
  // Closes the entry's data source when connected and removes the entry; raises
  // nothing and answers false when locked or when a step failed.
  bool remove(int32_t lSequenceKey);
  // The entry's object, or Nothing for a missing key. bCheckOut, when given, has
  // been read as a Boolean; its value changes nothing.
  platform::ObjectRef object(int32_t lSequenceKey, std::optional<bool> bCheckOut = std::nullopt);
  void checkIn(int32_t lSequenceKey);
  platform::ObjectRef checkOut(int32_t lSequenceKey);
  // CheckOut with the object borrowed from its entry, not a new reference: for a
  // caller that adds its own reference at once, before anything else runs.
  platform::Object* checkOutBorrowed(int32_t lSequenceKey);
  EntryRef pooledObject(int32_t lSequenceKey);
  void clear();
  void bindInit(const platform::Variant& v);
  bool isBound() const;
  bool isSecure() const noexcept;

  // The number of entries; for the component's own code and tests.
  std::size_t count() const noexcept;

 private:
  ~Pool() override;

  bool checkAccess(bool bSilent) const;
  void releaseAll(bool bSilent);
  // What Remove does to the data-access object of one entry: closes its source
  // when it reports itself connected. Raises what the object raises.
  static void closeSource(const platform::ObjectRef& target);

  // The entries by key, in filing order; defined in pool.cpp alone.
  struct Entries;
  std::unique_ptr<Entries> m_colItems;
  security::SecurityRef m_oSecurity;
};

using PoolRef = platform::Ref<Pool>;

}  // namespace kp::pool
