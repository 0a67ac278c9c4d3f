// The secure random source on Windows: the system's preferred generator.
#include "platform/com/win_sdk.h"
// After the SDK, whose types it needs.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/secure_random.h"

namespace kp::platform {

std::vector<uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - done, 1u << 20));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("the secure random source cannot be read");
    }
    done += chunk;
  }
  return out;
}

}  // namespace kp::platform
