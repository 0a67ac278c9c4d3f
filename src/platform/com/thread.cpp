// The thread token of core objects on Windows: the system's thread id, read from
// the thread's own block.
#include "platform/com/win_sdk.h"

#include <cstdint>

#include "platform/core_object.h"

namespace kp::platform::detail {

const void* currentThread() noexcept {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

}  // namespace kp::platform::detail
