// The identity properties every class shares: ClassName, ClassVersion,
// ClassDescription and ClassID, as a mixin and as the first four rows of a
// class's member table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dispatch.h"
#include "platform/latebound.h"
#include "platform/text.h"

namespace kp::platform {

// The qualified-name text without exactly one closing '.', if it has one.
Text classNameFrom(TextView qualified);

// "major.minor.revision", read afresh on every call.
Text classVersionText();

// T provides kQualifiedName and kClassId. Answered in every state: never gated.
template <class T>
class Identity {
 public:
  Text className() const { return classNameFrom(T::kQualifiedName); }
  Text classVersion() const { return classVersionText(); }
  // Through the object's own ClassName member, the entry an outside caller uses.
  Text classDescription() {
    const ObjectRef self(static_cast<T*>(this));
    return callById(self, kDefaultMember, CallKind::PropertyGet).toText();
  }
  int32_t classId() const noexcept { return T::kClassId; }
};

// A member table: the four hidden identity properties first (ClassName the
// default member), then the class's own members. Names is the class's interface
// as its source declares it (kp::idl::Pool): its ClassName, ClassVersion,
// ClassDescription and ClassID.
template <class Names, class T, std::size_t N>
constexpr std::array<Member<T>, N + 4> withIdentity(const std::array<Member<T>, N>& own) {
  using I = Identity<T>;
  static_assert(Names::ClassName.id == kDefaultMember, "ClassName is the default member");
  std::array<Member<T>, N + 4> all{{
      row<&I::className, T>(Names::ClassName),
      row<&I::classVersion, T>(Names::ClassVersion),
      row<&I::classDescription, T>(Names::ClassDescription),
      row<&I::classId, T>(Names::ClassID),
  }};
  for (std::size_t i = 0; i < N; ++i) all[i + 4] = own[i];
  return all;
}

}  // namespace kp::platform
