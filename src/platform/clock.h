// The clock: local date and time to the microsecond, injectable so that tests can
// stand at any instant, with the date arithmetic the logic needs.
#pragma once

#include <array>
#include <cstdint>

#include "platform/text.h"

namespace kp::platform {

// Local civil time as microseconds since 1970-01-01 00:00:00 (no time zone).
struct DateTime {
  int64_t micros = 0;
  friend bool operator==(DateTime, DateTime) = default;
};

struct CivilTime {
  int year, month, day, hour, minute, second;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;
};

// The system's local clock; provided by the binding (binding.h names where).
Clock& systemClock() noexcept;

namespace detail {
// The clock a test has put in place on this thread, or null.
Clock* clockOverride() noexcept;
}  // namespace detail

// The clock in force on this thread: the system's local clock unless a test has
// put another in place. Inline, so that only the code that reads the clock
// reaches the binding, never the platform library itself.
inline Clock& clock() noexcept {
  Clock* o = detail::clockOverride();
  return o != nullptr ? *o : systemClock();
}

// Puts a clock in place on this thread for the scope's lifetime.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) noexcept;
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

DateTime makeDateTime(const CivilTime& t) noexcept;
CivilTime civil(DateTime t) noexcept;
DateTime addDays(DateTime t, int32_t days) noexcept;
// Whole seconds from a to b, as a Long; raises the overflow error beyond its range.
int32_t secondsBetween(DateTime a, DateTime b);
// "mmddyyhhmmss": month, day, year in the century, hour 00-23, minute, second.
Text stampText(DateTime t);
// The same without a buffer of its own.
class StampText {
 public:
  explicit StampText(DateTime t) noexcept;
  TextView view() const noexcept { return {buffer_.data(), buffer_.size()}; }

 private:
  std::array<char16_t, 12> buffer_{};
};
// Days since 1899-12-30 with the time as fraction, for Date variants.
double toDateValue(DateTime t) noexcept;

}  // namespace kp::platform
