// The thread token of core objects on Windows: the one the faces read inline.
#include "platform/com/thread.h"

#include "platform/core_object.h"

namespace kp::platform::detail {

const void* currentThread() noexcept {
  return com::thisThread();
}

}  // namespace kp::platform::detail
