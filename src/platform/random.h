// The pseudo-random generator: one per thread, shared by every routine on that
// thread. Draws single-precision numbers in [0, 1).
#pragma once

#include "platform/clock.h"

namespace kp::platform {

float rnd() noexcept;
// Re-seeds from a number: the same number gives the same sequence.
void randomize(double seed) noexcept;
// Re-seeds from the clock's current date and time.
inline void randomizeFromClock() noexcept {
  randomize(static_cast<double>(clock().now().micros));
}

}  // namespace kp::platform
