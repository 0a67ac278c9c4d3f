// BindReply on arbitrary challenges: raw texts, encryptions of arbitrary plain
// texts (which reach the reply's parsing), and values of other kinds. It must
// never throw.
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "platform/dispatch.h"
#include "security/component_security.h"
#include "security/text_cipher.h"

namespace {

// The first byte sets both the clock's instant and the kind of challenge; the second, by its
// parity, picks how textFrom reads the rest.
int oneInput(const uint8_t* data, std::size_t size) {
  using namespace kp;
  if (size == 0) return 0;
  security::ScopedSettings settings(&fuzz::fixedSettings());
  fuzz::StillClock clock(fuzz::instantFrom(data[0]));
  platform::ScopedClock scoped(clock);
  // One object serves every input, so any state a call leaves in it carries over to the next.
  static const auto object = platform::make<security::ComponentSecurity>();
  const platform::Text text = fuzz::textFrom(data + 1, size - 1);
  platform::Variant challenge;
  switch (data[0] % 4) {
    case 0:
      challenge = platform::Variant::text(text);
      break;
    case 1:
      // Folding cuts the text to 92 characters, which keeps it short enough to encrypt.
      challenge = platform::Variant::text(
          security::encrypt(fuzz::fixedSettings(), fuzz::foldedIntoCodes(text)));
      break;
    case 2:
      challenge = platform::Variant::null();
      break;
    default: {
      uint32_t bits = 0;
      // Up to four bytes, highest first: 01 02 alone gives 258, and no bytes give 0.
      for (std::size_t i = 1; i < size && i < 5; ++i) bits = bits << 8 | data[i];
      const auto v = static_cast<int32_t>(bits);
      // Only remainders 3 and 7 get here: 3 makes a long, 7 a double, mostly with a fraction.
      challenge = data[0] % 8 == 3 ? platform::Variant::fromLong(v)
                                   : platform::Variant::fromDouble(static_cast<double>(v) / 7.0);
    }
  }
  try {
    object->bindReply(challenge);
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
