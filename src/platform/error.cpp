// Raised errors and the texts of the platform's own error numbers.
#include "platform/error.h"

#include <utility>

#include "platform/app_info.h"

namespace kp::platform {

Error::Error(int32_t number, Text source, Text description)
    : Error(ErrorInfo{number, std::move(source), std::move(description)}) {}

Error::Error(ErrorInfo info) : info_(std::move(info)), what_(toUtf8(info_.description)) {}

Text platformErrorText(int32_t number) {
  switch (number) {
    case errc::kInvalidProcedureCall:
      return u"Invalid procedure call or argument";
    case errc::kOverflow:
      return u"Overflow";
    case errc::kOutOfMemory:
      return u"Out of memory";
    case errc::kTypeMismatch:
      return u"Type mismatch";
    case errc::kInternalError:
      return u"Internal error";
    case errc::kObjectVariableNotSet:
      return u"Object variable not set";
    case errc::kInvalidUseOfNull:
      return u"Invalid use of Null";
    case errc::kObjectRequired:
      return u"Object required";
    case errc::kAutomationError:
      return u"Automation error";
    case errc::kCannotCreateObject:
      return u"Cannot create object";
    case errc::kMemberNotFound:
      return u"Object doesn't support this property or method";
    case errc::kWrongArgumentCount:
      return u"Wrong number of arguments or invalid property assignment";
    case errc::kDuplicateKey:
      return u"This key is already associated with an element of this collection";
    case errc::kWrongThread:
      return u"The application called an interface that was marshalled for a different thread.";
    default:
      return u"Application-defined or object-defined error";
  }
}

Error platformError(int32_t number) {
  return Error(number, Text(kProjectName), platformErrorText(number));
}

}  // namespace kp::platform
