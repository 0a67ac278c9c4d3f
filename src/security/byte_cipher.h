// The byte cipher: the text cipher's scheme over 8-bit codes under a second key,
// with fixed noise characters. Never raises: a failure is the empty text.
#pragma once

#include "platform/text.h"
#include "security/settings.h"

namespace kp::security {

// Empty for a text of byte code_range characters or more, or one holding a code
// of code_range or above: such a text could not come back whole.
platform::Text encryptBytes(const SecuritySettings& s, platform::TextView plain) noexcept;
platform::Text decryptBytes(const SecuritySettings& s, platform::TextView cipher) noexcept;

}  // namespace kp::security
