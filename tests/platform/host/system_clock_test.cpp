// The system clock: local civil time as the time-zone rules give it, in zones
// whose offsets are whole, quarter and negative hours.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>

#include "platform/clock.h"

namespace kp::platform {
namespace {

// Local time as localtime_r gives it for the current second.
int64_t localSecondsNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(SystemClock, ReadsLocalCivilTime) {
  // Fixed-offset zones need no time-zone database on the machine.
  for (const char* zone : {"UTC0", "XST-5:45", "YST+9"}) {
    SCOPED_TRACE(zone);
    ZoneScope scope(zone);
    // A thread of its own, so the clock meets the zone fresh.
    int64_t clockSeconds = 0;
    int64_t expected = 0;
    std::thread([&] {
      expected = localSecondsNow();
      clockSeconds = systemClock().now().micros / 1'000'000;
    }).join();
    EXPECT_LE(clockSeconds - expected, 1);
    EXPECT_GE(clockSeconds - expected, 0);
  }
}

}  // namespace
}  // namespace kp::platform
