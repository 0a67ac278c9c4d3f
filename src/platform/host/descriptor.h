// An owned POSIX file descriptor, closed when the holder ends.
#pragma once

#include <unistd.h>

#include "platform/unique_resource.h"

namespace kp::platform::host {

struct DescriptorTraits {
  using Handle = int;
  static int invalid() noexcept { return -1; }
  static bool isValid(int fd) noexcept { return fd >= 0; }
  static void close(int fd) noexcept { ::close(fd); }
};
using Descriptor = UniqueResource<DescriptorTraits>;

}  // namespace kp::platform::host
