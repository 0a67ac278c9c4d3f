// The one raised-error type: a number (signed 32-bit), a source and a description,
// and the platform's own run-time error numbers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/text.h"

namespace kp::platform {

// Errors of the component itself are numbered from here: number = base + code.
inline constexpr int32_t kObjectErrorBase = static_cast<int32_t>(0x80040000u);

// The platform's own run-time errors (positive numbers).
namespace errc {
inline constexpr int32_t kInvalidProcedureCall = 5;  // also the collection's not-found error
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kDivisionByZero = 11;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kInternalError = 51;
inline constexpr int32_t kObjectVariableNotSet = 91;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kObjectRequired = 424;
// A call the platform could not complete for a reason it has no number of its own
// for (the channel to the object failed, the object refused the call's form).
inline constexpr int32_t kAutomationError = 440;
inline constexpr int32_t kCannotCreateObject = 429;
inline constexpr int32_t kMemberNotFound = 438;
inline constexpr int32_t kActionNotSupported = 445;
inline constexpr int32_t kNoNamedArguments = 446;
inline constexpr int32_t kNamedArgumentNotFound = 448;
inline constexpr int32_t kArgumentNotOptional = 449;
inline constexpr int32_t kWrongArgumentCount = 450;
inline constexpr int32_t kDuplicateKey = 457;
inline constexpr int32_t kUnsupportedAutomationType = 458;
// A call on an object from a thread other than its own, as an unmarshalled call
// across apartments meets it (a system error, so negative).
inline constexpr int32_t kWrongThread = static_cast<int32_t>(0x8001010Eu);
}  // namespace errc

// The platform's errors and their texts: the one list of them.
struct PlatformErrorRow {
  int32_t number;
  const char16_t* text;
};
inline constexpr PlatformErrorRow kPlatformErrors[] = {
    {errc::kInvalidProcedureCall, u"Invalid procedure call or argument"},
    {errc::kOverflow, u"Overflow"},
    {errc::kOutOfMemory, u"Out of memory"},
    {errc::kDivisionByZero, u"Division by zero"},
    {errc::kTypeMismatch, u"Type mismatch"},
    {errc::kInternalError, u"Internal error"},
    {errc::kObjectVariableNotSet, u"Object variable not set"},
    {errc::kInvalidUseOfNull, u"Invalid use of Null"},
    {errc::kObjectRequired, u"Object required"},
    {errc::kAutomationError, u"Automation error"},
    {errc::kCannotCreateObject, u"Cannot create object"},
    {errc::kMemberNotFound, u"Object doesn't support this property or method"},
    {errc::kActionNotSupported, u"Object doesn't support this action"},
    {errc::kNoNamedArguments, u"Object doesn't support named arguments"},
    {errc::kNamedArgumentNotFound, u"Named argument not found"},
    {errc::kArgumentNotOptional, u"Argument not optional"},
    {errc::kWrongArgumentCount, u"Wrong number of arguments or invalid property assignment"},
    {errc::kDuplicateKey, u"This key is already associated with an element of this collection"},
    {errc::kUnsupportedAutomationType, u"Variable uses an Automation type not supported"},
    {errc::kWrongThread,
     u"The application called an interface that was marshalled for a different thread."},
};
// The text of any other number.
inline constexpr const char16_t* kUnknownPlatformErrorText =
    u"Application-defined or object-defined error";

// Why a late-bound call failed before its member ran: the call did not fit the
// member. A binding whose protocol has codes of its own for these answers with
// them; the error's number is the platform's for the same failure.
enum class CallFault : uint8_t {
  None,           // the member ran and raised the error (or nothing is known)
  NoMember,       // no member of that dispatch id and kind
  ArgumentCount,  // too few or too many arguments
  Argument,       // an argument that does not convert to its parameter's type
};

// A raised error as a plain value: what crosses an object's call boundary.
struct ErrorInfo {
  int32_t number = 0;
  Text source;
  Text description;
  // Set by the dispatch of a call only, never by a member: a member that raises
  // an error it was handed raises it as its own.
  CallFault fault = CallFault::None;
  // For CallFault::Argument: the argument's position in the member's order.
  uint32_t argument = 0;
};

class Error : public std::exception {
 public:
  Error(int32_t number, Text source, Text description);
  explicit Error(ErrorInfo info);

  int32_t number() const noexcept { return info_.number; }
  const Text& source() const noexcept { return info_.source; }
  const Text& description() const noexcept { return info_.description; }
  const ErrorInfo& info() const noexcept { return info_; }

  // The description in UTF-8; error texts never carry secrets.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  ErrorInfo info_;
  std::string what_;
};

// The platform's description of one of its own error numbers.
Text platformErrorText(int32_t number);

// A platform error with its standard source and description.
Error platformError(int32_t number);

// The error the exception now being handled stands for, as every boundary (an
// object's call, a COM method, an entry point) hands it on: a core Error as
// itself; std::bad_alloc as the out-of-memory error; anything else, a standard
// exception or not, as the internal error, none of its text going out (it may say
// anything). Only inside a catch block.
ErrorInfo currentErrorInfo() noexcept;

// Runs body and returns what it returns; when an exception escapes it, returns
// what report makes of currentErrorInfo() instead. Never throws (report must not).
template <class Body, class Report>
auto guarded(Body&& body, Report&& report) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return report(currentErrorInfo());
  }
}

}  // namespace kp::platform
