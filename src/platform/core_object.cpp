// The live-object and lock counts, and the wrong-thread error of core objects.
#include "platform/core_object.h"

namespace kp::platform {
namespace {

std::atomic<int32_t> g_live{0};
std::atomic<int32_t> g_locks{0};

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

void CoreObject::countLive(bool made) noexcept {
  if (made) {
    g_live.fetch_add(1);
  } else {
    g_live.fetch_sub(1);
  }
}

CoreObject::~CoreObject() {
  countLive(false);
}

void CoreObject::raiseWrongThread() {
  throw platformError(errc::kWrongThread);
}

}  // namespace kp::platform
