// The component's own errors, one factory each, numbers, sources and descriptions
// in one table that tests compare against.
#pragma once

#include <cstdint>

#include "kp/idl_ids.h"
#include "platform/error.h"

namespace kp::security {

struct ErrorRow {
  int32_t code;  // added to the object-error base
  platform::TextView source;
  platform::TextView description;
};

namespace errors {
inline constexpr platform::TextView kSecurityCheckSource =
    u"KpPoolManager.ComponentSecurity.Security-Check";
inline constexpr ErrorRow kLocked{11501, kSecurityCheckSource, u"Secured component is locked."};
inline constexpr ErrorRow kAuthorization{
    11502, kSecurityCheckSource,
    u"Component-level security authorization failed. Component is locked."};
inline constexpr ErrorRow kDecryption{10005, u"KpPoolManager.ComponentSecurity.Decrypt",
                                      u"Error deciphering encrypted data."};
inline constexpr ErrorRow kEncryption{10006, u"KpPoolManager.ComponentSecurity.Encrypt",
                                      u"Error encrypting data."};
inline constexpr platform::TextView kIllegalCharacterMessage =
    u"Illegal character found.\r\n"
    u"Passwords should contain only standard printable ASCII characters, excluding chars "
    u"\"~\" and \"}\".";
// The start-up failure: its code is KpPoolManager.idl's eMsg_ComponentFailedToStart.
inline constexpr int32_t kComponentFailedToStart = kp::idl::eMsg_ComponentFailedToStart;
inline constexpr platform::TextView kStartupSourceSuffix = u": StartService ";
inline constexpr platform::TextView kStartupDescription =
    u"A component failed to start. Please locate and register KpDataServices.dll";
}  // namespace errors

constexpr int32_t errorNumber(int32_t code) noexcept {
  return platform::kObjectErrorBase + code;
}

platform::Error lockedError();
platform::Error authorizationError();
platform::Error decryptionError();
// The encryption error: the illegal-character message, or "Error encrypting data.".
platform::Error encryptionError(bool illegalCharacter = false);
// Source: the product name followed by ": StartService ".
platform::Error startupFailure();

}  // namespace kp::security
