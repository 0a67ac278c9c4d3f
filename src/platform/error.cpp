// Raised errors and the texts of the platform's own error numbers.
#include "platform/error.h"

#include <new>
#include <utility>

#include "platform/app_info.h"

namespace kp::platform {

Error::Error(int32_t number, Text source, Text description)
    : Error(ErrorInfo{number, std::move(source), std::move(description)}) {}

Error::Error(ErrorInfo info) : info_(std::move(info)), what_(toUtf8(info_.description)) {}

Text platformErrorText(int32_t number) {
  for (const PlatformErrorRow& row : kPlatformErrors) {
    if (row.number == number) return Text(row.text);
  }
  return Text(kUnknownPlatformErrorText);
}

Error platformError(int32_t number) {
  return Error(number, Text(kProjectName), platformErrorText(number));
}

ErrorInfo currentErrorInfo() noexcept {
  try {
    try {
      throw;
    } catch (const Error& e) {
      return e.info();
    } catch (const std::bad_alloc&) {
      return platformError(errc::kOutOfMemory).info();
    } catch (...) {
      return platformError(errc::kInternalError).info();
    }
  } catch (...) {
    // No memory left for the texts: the number still goes.
    return ErrorInfo{errc::kOutOfMemory, {}, {}};
  }
}

}  // namespace kp::platform
