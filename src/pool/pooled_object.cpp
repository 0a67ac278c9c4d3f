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

using Args = std::span<const Variant>;

constexpr auto kMembers = platform::withIdentity<PooledObject>(std::array<Member<PooledObject>, 4>{{
    {u"Available", PooledObject::kDispAvailable, CallKind::PropertyGet, false,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::boolean(o.available());
     }},
    {u"IsInstantiated", PooledObject::kDispIsInstantiated, CallKind::PropertyGet, false,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::boolean(o.isInstantiated());
     }},
    {u"SequenceKey", PooledObject::kDispSequenceKey, CallKind::PropertyGet, false,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::fromLong(o.sequenceKey());
     }},
    {u"Object", PooledObject::kDispObject, CallKind::PropertyGet, false,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::object(o.object());
     }},
}});

}  // namespace

std::span<const Member<PooledObject>> PooledObject::members() {
  return kMembers;
}

void PooledObject::setObject(platform::ObjectRef value) noexcept {
  // Swap first, release after: the old object's end then sees this entry whole.
  platform::ObjectRef old = std::exchange(m_oObject, std::move(value));
}

}  // namespace kp::pool
