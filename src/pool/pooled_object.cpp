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

constexpr std::array<Member<PooledObject>, 8> kMembers{{
    {u"ClassName", PooledObject::kDispClassName, CallKind::PropertyGet, true,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::text(o.className());
     }},
    {u"ClassVersion", PooledObject::kDispClassVersion, CallKind::PropertyGet, true,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::text(o.classVersion());
     }},
    {u"ClassDescription", PooledObject::kDispClassDescription, CallKind::PropertyGet, true,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::text(o.classDescription());
     }},
    {u"ClassID", PooledObject::kDispClassId, CallKind::PropertyGet, true,
     [](PooledObject& o, Args a) {
       platform::expectArgs(a, 0, 0);
       return Variant::fromLong(o.classId());
     }},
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
}};

}  // namespace

std::span<const Member<PooledObject>> PooledObject::members() {
  return kMembers;
}

Text PooledObject::className() const {
  return platform::classNameFrom(kQualifiedName);
}
Text PooledObject::classVersion() const {
  return platform::classVersionText();
}

Text PooledObject::classDescription() {
  const platform::ObjectRef self(this);
  return platform::callById(self, platform::kDefaultMember, CallKind::PropertyGet).toText();
}

void PooledObject::setObject(platform::ObjectRef value) noexcept {
  // Swap first, release after: the old object's end then sees this entry whole.
  platform::ObjectRef old = std::exchange(m_oObject, std::move(value));
}

}  // namespace kp::pool
