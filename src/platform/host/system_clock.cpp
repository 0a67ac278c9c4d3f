// The system's local clock on POSIX.
#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace kp::platform {
namespace {

// Every zone's offset is a whole number of quarter hours, so it can only change at
// a quarter-hour boundary of UTC: within one quarter hour the offset found once
// holds, and each thread asks the time-zone rules once per quarter hour at most.
constexpr int64_t kOffsetWindow = int64_t{15} * 60;

class LocalClock final : public Clock {
 public:
  DateTime now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const int64_t secs = tv.tv_sec;
    const int64_t window = secs - (secs % kOffsetWindow + kOffsetWindow) % kOffsetWindow;
    thread_local int64_t t_window = INT64_MIN;
    thread_local int64_t t_offset = 0;
    if (window != t_window) {
      tm local{};
      const time_t at = tv.tv_sec;
      localtime_r(&at, &local);
      t_offset = local.tm_gmtoff;
      t_window = window;
    }
    return DateTime{(secs + t_offset) * 1'000'000 + tv.tv_usec};
  }
};

}  // namespace

Clock& systemClock() noexcept {
  static LocalClock clock;
  return clock;
}

}  // namespace kp::platform
