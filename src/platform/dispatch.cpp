// Live-object counting and the catch that turns any exception into an ErrorInfo.
#include "platform/dispatch.h"

#include <atomic>
#include <exception>

namespace kp::platform {
namespace {

std::atomic<int32_t> g_live{0};
std::atomic<int32_t> g_locks{0};
const Variant kMissing = Variant::missing();

}  // namespace

int32_t liveObjects() noexcept {
  return g_live.load();
}
int32_t serverLocks() noexcept {
  return g_locks.load();
}
void lockServer(bool lock) noexcept {
  if (lock) {
    g_locks.fetch_add(1);
    return;
  }
  // An unlock without a lock is ignored rather than letting the count go negative,
  // which would let the library unload under a lock still held.
  int32_t held = g_locks.load();
  while (held > 0 && !g_locks.compare_exchange_weak(held, held - 1)) {
  }
}

namespace detail {

void objectBorn() noexcept {
  g_live.fetch_add(1);
}
void objectDied() noexcept {
  g_live.fetch_sub(1);
}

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

const void* currentThread() noexcept {
  // The address of a per-thread object: distinct for every thread alive at once,
  // and portable where the standard thread library is not available.
  thread_local const char tag = 0;
  return &tag;
}

}  // namespace detail

const Variant& argOrMissing(std::span<const Variant> args, std::size_t i) noexcept {
  return i < args.size() ? args[i] : kMissing;
}

void expectArgs(std::span<const Variant> args, std::size_t min, std::size_t max) {
  if (args.size() < min || args.size() > max) throw platformError(errc::kWrongArgumentCount);
}

}  // namespace kp::platform
