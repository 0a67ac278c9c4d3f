// The system's local clock on Windows, to the millisecond.
#include "platform/com/win_sdk.h"

#include "platform/clock.h"

namespace kp::platform {
namespace {

class LocalClock final : public Clock {
 public:
  DateTime now() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    const DateTime whole =
        makeDateTime(CivilTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
    return DateTime{whole.micros + int64_t{t.wMilliseconds} * 1000};
  }
};

}  // namespace

Clock& systemClock() noexcept {
  static LocalClock clock;
  return clock;
}

}  // namespace kp::platform
