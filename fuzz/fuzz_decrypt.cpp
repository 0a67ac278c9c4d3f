// Decryption of arbitrary text: only the decryption error may come out, and what
// decrypts, encrypted again, must come back the same.
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "security/errors.h"
#include "security/text_cipher.h"

namespace {

int oneInput(const uint8_t* data, std::size_t size) {
  using namespace kp;
  const auto& s = fuzz::fixedSettings();
  fuzz::StillClock clock(fuzz::instantFrom(size > 0 ? data[0] : 0));
  platform::ScopedClock scoped(clock);
  const platform::Text cipher = fuzz::textFrom(data, size);
  platform::Text plain;
  try {
    plain = security::decrypt(s, cipher);
  } catch (const platform::Error& e) {
    const platform::Error want = security::decryptionError();
    if (e.number() != want.number() || e.source() != want.source() ||
        e.description() != want.description()) {
      std::abort();
    }
    return 0;
  }
  // Decrypted characters always lie in the code range, and the length within it.
  if (security::decrypt(s, security::encrypt(s, plain)) != plain) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
