// Late-bound calls: the core's side of the object call boundary, where an
// ErrorInfo coming back becomes a raised Error again.
#include "platform/latebound.h"

namespace kp::platform {

Variant callById(const ObjectRef& object, DispId id, CallKind kind, std::span<const Variant> args) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  // The callee may drop the caller's last reference meanwhile; keep it alive.
  const ObjectRef keep = object;  // NOLINT(performance-unnecessary-copy-initialization)
  Variant result;
  ErrorInfo error;
  if (!keep->invoke(id, kind, args, result, error)) throw Error(std::move(error));
  return result;
}

Variant call(const ObjectRef& object, TextView name, CallKind kind, std::span<const Variant> args) {
  if (!object) throw platformError(errc::kObjectVariableNotSet);
  DispId id = 0;
  if (!object->memberId(name, id)) throw platformError(errc::kMemberNotFound);
  return callById(object, id, kind, args);
}

}  // namespace kp::platform
