// Late-bound calls: by member name (letter case ignored) or by dispatch id. A
// missing member raises 438; an error the callee raises arrives unchanged.
#pragma once

#include <initializer_list>
#include <span>
#include <utility>

#include "platform/variant.h"

namespace kp::platform {

// Inline, so that the result is made in the caller's own place. No reference is
// taken here: a callee that can call out keeps itself alive for the call (see
// callMember), so the caller's own reference is enough.
inline Variant callById(const ObjectRef& object, DispId id, CallKind kind,
                        std::span<const Variant> args = {}) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  Variant result;
  ErrorInfo error;
  if (!object->invoke(id, kind, args, result, error)) throw Error(std::move(error));
  return result;
}

inline Variant call(const ObjectRef& object, TextView name, CallKind kind,
                    std::span<const Variant> args = {}) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  DispId id = 0;
  if (!object->memberId(name, id)) throw platformError(errc::kMemberNotFound);
  return callById(object, id, kind, args);
}

inline Variant call(const ObjectRef& object, TextView name, CallKind kind,
                    std::initializer_list<Variant> args) {
  return call(object, name, kind, std::span<const Variant>(args.begin(), args.size()));
}

}  // namespace kp::platform
