// The argument helpers of hand-written member rows.
#include "platform/dispatch.h"

namespace kp::platform {

const Variant& argOrMissing(std::span<const Variant> args, std::size_t i) noexcept {
  return i < args.size() ? args[i] : detail::kMissingArgument;
}

void expectArgs(std::span<const Variant> args, std::size_t min, std::size_t max) {
  if (args.size() < min || args.size() > max) throw platformError(errc::kWrongArgumentCount);
}

}  // namespace kp::platform
