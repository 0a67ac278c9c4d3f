// The clock of the tests of both bindings, the fuzz targets and the test tools: it
// stands where a test puts it.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kp::test {

// A clock that stands at a chosen instant; each reading can move it on by a step,
// so a test can make a second roll over between two readings.
class FixtureClock final : public platform::Clock {
 public:
  explicit FixtureClock(platform::DateTime t, int64_t stepMicros = 0) : t_(t), step_(stepMicros) {}
  platform::DateTime now() override {
    const platform::DateTime r = t_;
    t_.micros += step_;
    ++reads_;
    return r;
  }
  void set(platform::DateTime t) { t_ = t; }
  void setStep(int64_t stepMicros) { step_ = stepMicros; }
  int reads() const { return reads_; }

 private:
  platform::DateTime t_;
  int64_t step_;
  int reads_ = 0;
};

inline platform::DateTime at(int year, int month, int day, int hour, int minute, int second) {
  return platform::makeDateTime({year, month, day, hour, minute, second});
}

}  // namespace kp::test
