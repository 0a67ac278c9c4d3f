// The system's local clock on POSIX.
#include <sys/time.h>
#include <time.h>

#include "platform/clock.h"

namespace kp::platform {
namespace {

class LocalClock final : public Clock {
 public:
  DateTime now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    return DateTime{(static_cast<int64_t>(tv.tv_sec) + local.tm_gmtoff) * 1'000'000 + tv.tv_usec};
  }
};

}  // namespace

Clock& systemClock() noexcept {
  static LocalClock clock;
  return clock;
}

}  // namespace kp::platform
