// Late-bound calls: by member name (letter case ignored) or by dispatch id. A
// missing member raises 438; an error the callee raises arrives unchanged.
#pragma once

#include <initializer_list>
#include <span>

#include "platform/variant.h"

namespace kp::platform {

Variant call(const ObjectRef& object, TextView name, CallKind kind,
             std::span<const Variant> args = {});
Variant callById(const ObjectRef& object, DispId id, CallKind kind,
                 std::span<const Variant> args = {});

inline Variant call(const ObjectRef& object, TextView name, CallKind kind,
                    std::initializer_list<Variant> args) {
  return call(object, name, kind, std::span<const Variant>(args.begin(), args.size()));
}

}  // namespace kp::platform
