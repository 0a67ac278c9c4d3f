// The one classification of an escaping exception, which every boundary hands on,
// and the one table of the platform's error numbers and texts.
#include "platform/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>

#include "platform/app_info.h"

namespace kp::platform {
namespace {

// Turns whatever a callable throws into an ErrorInfo, so that the first test can compare number,
// source and description case by case. currentErrorInfo takes no argument and works on the
// exception being handled, so it has to be called inside the catch block. The other tests check
// guarded, which gives either the body's value or the report's, and the error table, row by row.
ErrorInfo infoOf(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return currentErrorInfo();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

TEST(CurrentErrorInfo, ClassifiesEveryKindOfException) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int32_t number;
    Text source;
    Text description;
  };
  // The runtime_error carries a text of its own, but the expected description is exactly "Internal
  // error": what() must not reach the caller. The thrown int has no what() at all and ends the
  // same way.
  const Case cases[] = {
      {"a core error, as itself", [] { throw Error(-5, u"The.Source", u"It is locked."); }, -5,
       u"The.Source", u"It is locked."},
      {"a platform error", [] { throw platformError(errc::kDuplicateKey); }, errc::kDuplicateKey,
       Text(kProjectName), platformErrorText(errc::kDuplicateKey)},
      {"no memory", [] { throw std::bad_alloc(); }, errc::kOutOfMemory, Text(kProjectName),
       u"Out of memory"},
      {"another standard exception, its text kept in",
       [] { throw std::runtime_error("key bytes 0x11 0x22"); }, errc::kInternalError,
       Text(kProjectName), u"Internal error"},
      {"something that is no exception", [] { throw 42; }, errc::kInternalError, Text(kProjectName),
       u"Internal error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ErrorInfo info = infoOf(c.raise);
    EXPECT_EQ(info.number, c.number);
    EXPECT_EQ(info.source, c.source);
    EXPECT_EQ(info.description, c.description);
  }
}

TEST(Guarded, AnswersTheBodysResultOrTheReportOfItsError) {
  const auto report = [](const ErrorInfo& e) { return e.number; };
  EXPECT_EQ(guarded([] { return 3; }, report), 3);
  // The return type is spelled out because a lambda that only throws would be deduced as void,
  // which does not match the number that report returns.
  EXPECT_EQ(guarded([]() -> int32_t { throw std::bad_alloc(); }, report), errc::kOutOfMemory);
  EXPECT_EQ(guarded([]() -> int32_t { throw std::logic_error("x"); }, report),
            errc::kInternalError);
}

TEST(PlatformErrors, EachNumberOnceWithItsTextAndAnyOtherTheDefault) {
  std::set<int32_t> seen;
  for (const PlatformErrorRow& row : kPlatformErrors) {
    SCOPED_TRACE(row.number);
    EXPECT_TRUE(seen.insert(row.number).second) << "a number listed twice";
    EXPECT_EQ(platformErrorText(row.number), Text(row.text));
    const Error e = platformError(row.number);
    EXPECT_EQ(e.number(), row.number);
    EXPECT_EQ(e.source(), Text(kProjectName));
    EXPECT_EQ(e.description(), Text(row.text));
  }
  // 1000 stands for a number without a row, which gets the default text.
  EXPECT_EQ(platformErrorText(1000), u"Application-defined or object-defined error");
}

}  // namespace
}  // namespace kp::platform
