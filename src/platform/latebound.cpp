// Late-bound calls: the core's side of the object call boundary, where an
// ErrorInfo coming back becomes a raised Error again.
#include "platform/latebound.h"

namespace kp::platform {

Variant callById(const ObjectRef& object, DispId id, CallKind kind, std::span<const Variant> args) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  // No reference is taken here: a callee that can call out keeps itself alive
  // for the call (see callMember), so the caller's own reference is enough.
  Variant result;
  ErrorInfo error;
  if (!object->invoke(id, kind, args, result, error)) throw Error(std::move(error));
  return result;
}

Variant call(const ObjectRef& object, TextView name, CallKind kind, std::span<const Variant> args) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  DispId id = 0;
  if (!object->memberId(name, id)) throw platformError(errc::kMemberNotFound);
  return callById(object, id, kind, args);
}

}  // namespace kp::platform
