// PooledObject: identity, the read-only properties and their member table.
#include "pool/pooled_object.h"

#include <array>
#include <utility>

#include "platform/identity.h"
#include "platform/latebound.h"

namespace kp::pool {

using platform::CallKind;
using platform::Member;
using platform::Text;
using platform::Variant;

namespace {

using platform::row;

constexpr auto kMembers = platform::withIdentity<PooledObject>(std::array{
    row<&PooledObject::available>(u"Available", PooledObject::kDispAvailable,
                                  CallKind::PropertyGet),
    row<&PooledObject::isInstantiated>(u"IsInstantiated", PooledObject::kDispIsInstantiated,
                                       CallKind::PropertyGet),
    row<&PooledObject::sequenceKey>(u"SequenceKey", PooledObject::kDispSequenceKey,
                                    CallKind::PropertyGet),
    row<&PooledObject::object>(u"Object", PooledObject::kDispObject, CallKind::PropertyGet),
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
