// 8-bit decryption of arbitrary text: never throws (it is noexcept), and what
// decrypts, encrypted again, must come back the same.
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "security/byte_cipher.h"

namespace {

int oneInput(const uint8_t* data, std::size_t size) {
  using namespace kp;
  const auto& s = fuzz::fixedSettings();
  fuzz::StillClock clock(fuzz::instantFrom(size > 0 ? data[0] : 0));
  platform::ScopedClock scoped(clock);
  const platform::Text plain = security::decryptBytes(s, fuzz::textFrom(data, size));
  // Decrypted codes lie below the range; a plain text shorter than it comes back.
  if (plain.size() < static_cast<std::size_t>(s.bytes.code_range) &&
      security::decryptBytes(s, security::encryptBytes(s, plain)) != plain) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
