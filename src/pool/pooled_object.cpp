// PooledObject: identity, the read-only properties and their member table.
#include "pool/pooled_object.h"

#include <array>
#include <utility>

#include "platform/identity.h"
#include "platform/latebound.h"

namespace kp::pool {

using platform::Member;
using platform::Text;
using platform::Variant;

namespace {

using platform::row;

constexpr auto kMembers = platform::withIdentity<idl::PooledObject>(std::array{
    row<&PooledObject::available>(idl::PooledObject::Available),
    row<&PooledObject::isInstantiated>(idl::PooledObject::IsInstantiated),
    row<&PooledObject::sequenceKey>(idl::PooledObject::SequenceKey),
    row<&PooledObject::object>(idl::PooledObject::Object),
});

}  // namespace

std::span<const Member<PooledObject>> PooledObject::members() {
  return kMembers;
}

void PooledObject::setObject(platform::ObjectRef value) noexcept {
  // Swap first, release after: the old object's end then sees this entry whole.
  platform::ObjectRef old = std::exchange(m_oObject, std::move(value));
}

}  // namespace kp::pool
