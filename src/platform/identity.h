// The identity properties every class shares: its name from the qualified-name
// text, and the version from the application information.
#pragma once

#include "platform/text.h"

namespace kp::platform {

// The qualified-name text without exactly one closing '.', if it has one.
Text classNameFrom(TextView qualified);

// "major.minor.revision", read afresh on every call.
Text classVersionText();

}  // namespace kp::platform
