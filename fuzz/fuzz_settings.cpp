// Settings from arbitrary text: only SettingsError may come out, and settings that
// pass must let both ciphers bring texts back whole.
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "security/byte_cipher.h"
#include "security/text_cipher.h"

namespace {

// Returning 0 means the input was handled, whether it was rejected or passed; a broken rule
// aborts.
int oneInput(const uint8_t* data, std::size_t size) {
  using namespace kp;
  security::SecuritySettings s;
  try {
    s = security::parseSettings({reinterpret_cast<const char*>(data), size});
  } catch (const security::SettingsError& e) {
    // A rejection must say why: an error with an empty problem list counts as a failure.
    if (e.problems().empty()) std::abort();
    return 0;
  }
  if (!security::validate(s).empty()) std::abort();
  // The last input byte picks the instant, so a replayed input meets the same time; empty input
  // has no last byte and uses 0.
  fuzz::StillClock clock(fuzz::instantFrom(size > 0 ? data[size - 1] : 0));
  platform::ScopedClock scoped(clock);
  const platform::Text handshake = u"0102031405061234-5678.9:|:[|[^.^";
  if (security::decrypt(s, security::encrypt(s, handshake)) != handshake) std::abort();
  const platform::Text bytes = u"\x01|;ab";
  // The highest code unit in the text is '|', 0x7C, so the round trip is demanded only from a
  // code_range of 0x7D up.
  if (s.bytes.code_range > 0x7C &&
      security::decryptBytes(s, security::encryptBytes(s, bytes)) != bytes) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
