// A small 64-bit generator (splitmix64); its top 24 bits give a float in [0, 1).
#include "platform/random.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace kp::platform {
namespace {

thread_local uint64_t t_state = 0x853C49E6748FEA9Bull;
thread_local ScriptedDraws* t_script = nullptr;

uint64_t next() noexcept {
  uint64_t z = (t_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

float rnd() noexcept {
  if (t_script != nullptr) return t_script->next();
  return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f);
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
