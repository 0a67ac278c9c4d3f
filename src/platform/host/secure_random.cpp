// The secure random source on Linux: getrandom(2).
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "platform/secure_random.h"

namespace kp::platform {

// Asks the kernel repeatedly until the whole buffer is filled, or throws; a zero count makes no
// call.
std::vector<uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(out.data() + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the secure random source cannot be read");
    }
    // A call may deliver less than asked: 256 of 1000 leaves 744 for the next pass.
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace kp::platform
