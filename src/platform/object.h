// The object model the logic sees: a counted object whose members are called late
// bound, by name (letter case ignored) or by dispatch id. Calls never throw across
// this boundary; a failure comes back as an ErrorInfo, as it would across COM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"
#include "platform/ref.h"
#include "platform/text.h"

namespace kp::platform {

class Variant;
class CoreObject;

using DispId = int32_t;
inline constexpr DispId kDefaultMember = 0;

enum class CallKind : uint8_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// A member's parameters as callers may name them: their names in order (a name's
// position, from 0, is how a call by named arguments places it) and how many of
// the first ones must be given.
struct Parameters {
  std::span<const TextView> names;
  std::size_t required = 0;
};

class Object {
 public:
  virtual void addRef() noexcept = 0;
  virtual void release() noexcept = 0;

  // Finds a member by name, letter case ignored. False when there is none.
  virtual bool memberId(TextView name, DispId& id) noexcept = 0;

  // Calls a member. On success returns true and sets result; on failure returns
  // false and sets error. A method and a property read are interchangeable, as
  // script clients call either way.
  virtual bool invoke(DispId id, CallKind kind, std::span<const Variant> args, Variant& result,
                      ErrorInfo& error) noexcept = 0;

  // The named parameters of a member; none when the member has no names for them
  // or the object does not know them.
  virtual Parameters parameters(DispId /*id*/, CallKind /*kind*/) noexcept { return {}; }

  // Whether the object has a member of that id and kind; true when it cannot tell.
  virtual bool hasMember(DispId /*id*/, CallKind /*kind*/) noexcept { return true; }

  // The component's own object behind this interface, or null for a foreign one
  // (a peer's object, or a binding's adapter of one): how a binding tells which
  // face to give an object that goes back out.
  virtual CoreObject* core() noexcept { return nullptr; }

  // A binding's own adapter of a foreign object answers with a tag of that
  // binding's (null for everything else), so that the binding finds again, at the
  // cost of one call, the very object that came in.
  virtual const void* adapterTag() const noexcept { return nullptr; }

 protected:
  Object() = default;
  virtual ~Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};

using ObjectRef = Ref<Object>;

}  // namespace kp::platform
