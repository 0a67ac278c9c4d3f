// The catch that turns any exception into an ErrorInfo, and the argument helpers
// of hand-written member rows.
#include "platform/dispatch.h"

#include <exception>

namespace kp::platform {
namespace detail {

ErrorInfo currentExceptionInfo() noexcept {
  try {
    throw;
  } catch (const Error& e) {
    return e.info();
  } catch (const std::bad_alloc&) {
    return platformError(errc::kOutOfMemory).info();
  } catch (...) {
    return platformError(errc::kInternalError).info();
  }
}

}  // namespace detail

const Variant& argOrMissing(std::span<const Variant> args, std::size_t i) noexcept {
  return i < args.size() ? args[i] : detail::kMissingArgument;
}

void expectArgs(std::span<const Variant> args, std::size_t min, std::size_t max) {
  if (args.size() < min || args.size() > max) throw platformError(errc::kWrongArgumentCount);
}

}  // namespace kp::platform
