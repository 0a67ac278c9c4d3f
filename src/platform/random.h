// The pseudo-random generator: one per thread, shared by every routine on that
// thread. Draws single-precision numbers in [0, 1).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace kp::platform {

float rnd() noexcept;
// As many draws as out holds, the same as that many calls of rnd() in turn.
void rndFill(std::span<float> out) noexcept;
// Re-seeds from a number: the same number gives the same sequence.
void randomize(double seed) noexcept;
// Re-seeds from a date and time, such as the clock's current one.
inline void randomizeFrom(DateTime at) noexcept {
  randomize(static_cast<double>(at.micros));
}

// For tests: while one is in place, rnd() on its thread returns the given draws in
// turn (0 once they run out) and re-seeding changes nothing.
class ScriptedDraws {
 public:
  explicit ScriptedDraws(std::vector<float> draws);
  ~ScriptedDraws();
  ScriptedDraws(const ScriptedDraws&) = delete;
  ScriptedDraws& operator=(const ScriptedDraws&) = delete;
  // The draws taken while in place, counting those past the script's end.
  std::size_t taken() const noexcept { return taken_; }
  float next() noexcept { return taken_ < draws_.size() ? draws_[taken_++] : (++taken_, 0.0f); }

 private:
  std::vector<float> draws_;
  std::size_t taken_ = 0;
  ScriptedDraws* previous_;
};

}  // namespace kp::platform
