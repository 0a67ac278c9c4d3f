// PooledObject: one entry of a pool, the data-access object it wraps under the
// caller's sequence key, and whether it is free to be lent out. Only the pool
// creates entries and only the pool changes them.
#pragma once

#include <cstdint>
#include <span>

#include "kp/idl_ids.h"
#include "platform/dispatch.h"
#include "platform/identity.h"
#include "platform/variant.h"

namespace kp::pool {

class PooledObject final : public platform::Dispatchable<PooledObject>,
                           public platform::Identity<PooledObject> {
 public:
  // The published names, ids and numbers come from KpPoolManager.idl (kp/idl_ids.h).
  static constexpr platform::TextView kQualifiedName = idl::kQualifiedNamePooledObject;
  static constexpr int32_t kClassId = idl::eInterfaceID_PooledObject;

  // The published members, in slot order; the setters are not among them.
  static std::span<const platform::Member<PooledObject>> members();

  // Made only through platform::make, which hands out the first reference.
  PooledObject() = default;

  bool available() const noexcept { return m_bAvailable; }
  bool isInstantiated() const noexcept { return static_cast<bool>(m_oObject); }
  int32_t sequenceKey() const noexcept { return m_lSequenceKey; }
  // Adds a reference to the wrapped object; Nothing when there is none.
  platform::ObjectRef object() const { return m_oObject; }
  // The wrapped object without a reference of its own.
  platform::Object* objectPointer() const noexcept { return m_oObject.get(); }

  // For the pool only.
  void setAvailable(bool value) noexcept { m_bAvailable = value; }
  void setSequenceKey(int32_t value) noexcept { m_lSequenceKey = value; }
  // Adds a reference to the new object (Nothing allowed) and releases the old one.
  void setObject(platform::ObjectRef value) noexcept;

 private:
  ~PooledObject() override = default;

  int32_t m_lSequenceKey = 0;
  platform::ObjectRef m_oObject;
  bool m_bAvailable = false;
};

using EntryRef = platform::Ref<PooledObject>;

}  // namespace kp::pool
