// What the fuzz targets share: one fixed valid settings object (keys from a fixed
// shuffle, so a crash replays), a clock that stands still, and input bytes read
// as text in two ways.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "platform/clock.h"
#include "platform/text.h"
#include "security/settings.h"

namespace kp::fuzz {

inline const security::SecuritySettings& fixedSettings() {
  static const security::SecuritySettings s = [] {
    security::SecuritySettings r = security::standardParameters();
    uint32_t state = 12345;
    const auto next = [&state](uint32_t n) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % n;
    };
    // 0x21..0xC7: no escape of either cipher among them.
    std::vector<uint8_t> pool(0xC8 - 0x21);
    std::iota(pool.begin(), pool.end(), uint8_t{0x21});
    for (std::size_t i = pool.size() - 1; i > 0; --i)
      std::swap(pool[i], pool[next(uint32_t(i + 1))]);
    auto& t = r.text;
    t.key_first.assign(pool.begin(), pool.begin() + 45);
    t.key_control = 0x07;
    t.key_second.assign(pool.begin() + 45, pool.begin() + 110);
    auto& b = r.bytes;
    b.key_first.assign(pool.rbegin(), pool.rbegin() + 39);
    b.key_separator = pool[pool.size() - 40];
    b.key_second.assign(pool.rbegin() + 40, pool.rbegin() + 127);
    if (!security::validate(r).empty()) std::abort();
    return r;
  }();
  return s;
}

class StillClock final : public platform::Clock {
 public:
  explicit StillClock(platform::DateTime t) : t_(t) {}
  platform::DateTime now() override { return t_; }

 private:
  platform::DateTime t_;
};

// An instant from one input byte, so seeds vary with the input.
inline platform::DateTime instantFrom(uint8_t b) {
  return platform::makeDateTime({2024, 1 + b % 12, 1 + b % 28, b % 24, b % 60, (b * 7) % 60});
}

// Even first byte: the rest as bytes of the character set; odd: as raw 16-bit
// units, which reach characters outside the set.
inline platform::Text textFrom(const uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const uint8_t* p = data + 1;
  const std::size_t n = size - 1;
  if (data[0] % 2 == 0) return platform::textFromBytes({reinterpret_cast<const char*>(p), n});
  platform::Text out;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
  }
  return out;
}

}  // namespace kp::fuzz
