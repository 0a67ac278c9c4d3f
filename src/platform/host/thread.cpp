// The thread token of core objects on Linux.
#include "platform/core_object.h"

namespace kp::platform::detail {
namespace {

// The address of a per-thread object: distinct for every thread alive at once.
thread_local const char t_threadTag = 0;

}  // namespace

const void* currentThread() noexcept {
  return &t_threadTag;
}

}  // namespace kp::platform::detail
