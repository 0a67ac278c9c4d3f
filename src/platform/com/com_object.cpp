// The live count of the binding's own COM objects.
#include "platform/com/com_object.h"

namespace kp::platform::com {
namespace {

std::atomic<int32_t> g_alive{0};

}  // namespace

int32_t comObjectsAlive() noexcept {
  return g_alive.load();
}

namespace detail {
void countComObject(bool made) noexcept {
  if (made) {
    g_alive.fetch_add(1);
  } else {
    g_alive.fetch_sub(1);
  }
}
}  // namespace detail

}  // namespace kp::platform::com
