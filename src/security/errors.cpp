// Factories for the component's own errors.
#include "security/errors.h"

#include "platform/app_info.h"

namespace kp::security {
namespace {

// Adds the object-error base to the row's code, so kLocked's 11501 leaves as base + 11501, and
// builds the error's texts from the row's views.
platform::Error fromRow(const ErrorRow& row) {
  return platform::Error(errorNumber(row.code), platform::Text(row.source),
                         platform::Text(row.description));
}

}  // namespace

// Returns the error without throwing it; the throw is the caller's, as in raiseLocked.
platform::Error lockedError() {
  return fromRow(errors::kLocked);
}
platform::Error authorizationError() {
  return fromRow(errors::kAuthorization);
}
platform::Error decryptionError() {
  return fromRow(errors::kDecryption);
}

// Both forms carry code 10006 and the same source, so only the description tells them apart.
platform::Error encryptionError(bool illegalCharacter) {
  if (!illegalCharacter) return fromRow(errors::kEncryption);
  return platform::Error(errorNumber(errors::kEncryption.code),
                         platform::Text(errors::kEncryption.source),
                         platform::Text(errors::kIllegalCharacterMessage));
}

platform::Error startupFailure() {
  // The source is joined at run time from the product name, so this error has no ErrorRow.
  platform::Text source(platform::kProductName);
  source += errors::kStartupSourceSuffix;
  return platform::Error(errorNumber(errors::kComponentFailedToStart), std::move(source),
                         platform::Text(errors::kStartupDescription));
}

}  // namespace kp::security
