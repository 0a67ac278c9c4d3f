// A small 64-bit generator (splitmix64); its top 24 bits give a float in [0, 1).
#include "platform/random.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace kp::platform {
namespace {

thread_local uint64_t t_state = 0x853C49E6748FEA9Bull;
thread_local ScriptedDraws* t_script = nullptr;

uint64_t mix(uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

float toDraw(uint64_t z) noexcept {
  return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
}

}  // namespace

float rnd() noexcept {
  if (t_script != nullptr) return t_script->next();
  return toDraw(mix(t_state += 0x9E3779B97F4A7C15ull));
}

// The state is read and written once for the whole run, so that the draws do not
// wait on one another.
void rndFill(std::span<float> out) noexcept {
  if (t_script != nullptr) {
    for (float& r : out) r = t_script->next();
    return;
  }
  uint64_t state = t_state;
  for (float& r : out) r = toDraw(mix(state += 0x9E3779B97F4A7C15ull));
  t_state = state;
}

void randomize(double seed) noexcept {
  if (t_script != nullptr) return;
  t_state = std::bit_cast<uint64_t>(seed + 0.0) ^ 0x6A09E667F3BCC909ull;
}

ScriptedDraws::ScriptedDraws(std::vector<float> draws)
    : draws_(std::move(draws)), previous_(t_script) {
  t_script = this;
}

ScriptedDraws::~ScriptedDraws() {
  t_script = previous_;
}

}  // namespace kp::platform
