// New settings files: the standard parameters, and random keys and a reference
// time from the OS's secure source.
#pragma once

#include <string>

#include "security/settings.h"

namespace kp::security {

// A new random valid settings file's text: keys, and a reference time within 30
// years of the clock's now, from the OS's secure source.
std::string generateSettingsToml();

// The parameter values a new file gets, with empty keys.
SecuritySettings standardParameters();

}  // namespace kp::security
