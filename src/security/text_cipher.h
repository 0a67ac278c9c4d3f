// The text cipher: a keyed, randomised substitution over the code range, with the
// start offset and the plain length carried in the first two characters.
#pragma once

#include "platform/text.h"
#include "security/inline_text.h"
#include "security/settings.h"

namespace kp::security {

// Raises the encryption error: the illegal-character message for a character
// outside code_low..code_high (before touching the generator), otherwise "Error
// encrypting data." -- also for a text of code-range characters or more, whose
// length could not travel whole.
platform::Text encrypt(const SecuritySettings& s, platform::TextView plain);

// Raises the decryption error when the cipher text is malformed.
platform::Text decrypt(const SecuritySettings& s, platform::TextView cipher);
// The same into a buffer of the caller's; it is left as it was when this raises.
void decrypt(const SecuritySettings& s, platform::TextView cipher, InlineText& plain);

}  // namespace kp::security
