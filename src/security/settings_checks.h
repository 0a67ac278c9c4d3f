// The checks of the settings: each field's range, and every relation between
// fields that lets each cipher text decrypt. Messages name fields and rules, never
// a key byte or a key position.
#pragma once

#include <string>
#include <vector>

#include "security/settings.h"
#include "security/settings_fields.h"

namespace kp::security {

// Every broken range or relation, one line each, among the fields known to be
// usable (those a file gave with the right type); empty when all hold.
std::vector<std::string> validateKnown(const SecuritySettings& s, fields::Known known);

}  // namespace kp::security
