// Date arithmetic on local civil time, and the per-thread clock override.
#include "platform/clock.h"

namespace kp::platform {
namespace {

// One slot per thread, so an override on one thread leaves the clock of the others alone; null
// means the system clock is in force.
thread_local Clock* t_override = nullptr;

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Division in C++ truncates toward zero, which would put instants before 1970 in the wrong second
// or day. Here -1 / 86400 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) noexcept {
  // The year is counted from March, so a leap day falls at its end and month lengths follow one
  // formula. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only for doe 146096, the
  // era's final day, which would otherwise come out as year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

char16_t* twoDigits(char16_t* out, int v) noexcept {
  *out++ = static_cast<char16_t>(u'0' + (v / 10) % 10);
  *out++ = static_cast<char16_t>(u'0' + v % 10);
  return out;
}

}  // namespace

namespace detail {
Clock* clockOverride() noexcept {
  return t_override;
}
}  // namespace detail

// Keeps the earlier override so that scopes nest; they must end in reverse order, on the thread
// that made them, and c must outlive the scope.
ScopedClock::ScopedClock(Clock& c) noexcept : previous_(t_override) {
  t_override = &c;
}
ScopedClock::~ScopedClock() {
  t_override = previous_;
}

DateTime makeDateTime(const CivilTime& t) noexcept {
  const int64_t days = daysFromCivil(t.year, t.month, t.day);
  const int64_t secs =
      days * kSecondsPerDay + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
  return DateTime{secs * kMicrosPerSecond};
}

CivilTime civil(DateTime t) noexcept {
  // Flooring keeps the time of day non-negative: micros = -1 gives second -1, day -1 and rem
  // 86399, that is 1969-12-31 23:59:59.
  const int64_t secs = floorDiv(t.micros, kMicrosPerSecond);
  const int64_t days = floorDiv(secs, kSecondsPerDay);
  const int64_t rem = secs - days * kSecondsPerDay;
  CivilTime c{};
  // The clock's readings fall on the same day nearly always: the date of the last
  // day asked for on this thread is kept, in one thread-local (on Windows each
  // one is a lookup through the compiler's emulation).
  struct LastDay {
    // No DateTime can reach this day number, so a thread's first call always computes the date.
    int64_t days = INT64_MIN;
    int year = 0;
    int month = 0;
    int day = 0;
  };
  thread_local LastDay t_last;
  LastDay& last = t_last;
  if (days != last.days) {
    civilFromDays(days, last.year, last.month, last.day);
    last.days = days;
  }
  c.year = last.year;
  c.month = last.month;
  c.day = last.day;
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

DateTime addDays(DateTime t, int32_t days) noexcept {
  return DateTime{t.micros + static_cast<int64_t>(days) * kSecondsPerDay * kMicrosPerSecond};
}

int32_t secondsBetween(DateTime a, DateTime b) {
  // Each side is floored first, so full second marks are counted, not elapsed time: from 0.9 s to
  // 1.1 s is 1.
  return checkedLong(floorDiv(b.micros, kMicrosPerSecond) - floorDiv(a.micros, kMicrosPerSecond));
}

StampText::StampText(DateTime t) noexcept {
  const CivilTime c = civil(t);
  char16_t* w = buffer_.data();
  w = twoDigits(w, c.month);
  w = twoDigits(w, c.day);
  // The remainder of a negative year is negative; adding 100 keeps both digits valid.
  w = twoDigits(w, ((c.year % 100) + 100) % 100);
  w = twoDigits(w, c.hour);
  w = twoDigits(w, c.minute);
  twoDigits(w, c.second);
}

Text stampText(DateTime t) {
  return Text(StampText(t).view());
}

double toDateValue(DateTime t) noexcept {
  // 1899-12-30 is 25569 days before 1970-01-01.
  return 25569.0 + static_cast<double>(t.micros) / (kSecondsPerDay * 1e6);
}

}  // namespace kp::platform
