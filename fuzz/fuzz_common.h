// What the fuzz targets share: one fixed valid settings object (keys from a fixed
// shuffle, so a crash replays), a clock that stands still, input bytes read as text
// in two ways, and a runner that takes each input on a small stack when asked.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <string>

#include "platform/text.h"
#include "security/settings.h"
#include "tests/support/clock.h"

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

// The tests' clock, standing still.
using StillClock = test::FixtureClock;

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

// Any text folded into the text cipher's code range and cut to at most room
// characters (below the range's size by default, so that it encrypts).
inline platform::Text foldedIntoCodes(platform::TextView text, std::size_t room = 92) {
  platform::Text plain;
  for (char16_t c : text.substr(0, room)) {
    plain.push_back(platform::charOf(32 + platform::codeOf(c) % 93));
  }
  return plain;
}

using OneInput = int (*)(const uint8_t* data, std::size_t size);

// Runs inputs one at a time on a thread of its own whose stack has a set size, so
// that recursion too deep for a caller's thread shows as a crash of the input that
// causes it. The thread lives as long as the process.
class SmallStackRunner {
 public:
  explicit SmallStackRunner(std::size_t stackBytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stackBytes) != 0) {
      std::abort();
    }
    pthread_t thread;
    if (pthread_create(&thread, &attr, &SmallStackRunner::loop, this) != 0) std::abort();
    pthread_attr_destroy(&attr);
    pthread_detach(thread);
  }

  int run(OneInput body, const uint8_t* data, std::size_t size) {
    std::unique_lock lock(m_);
    body_ = body;
    data_ = data;
    size_ = size;
    pending_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return !pending_; });
    return result_;
  }

 private:
  static void* loop(void* self) {
    auto& r = *static_cast<SmallStackRunner*>(self);
    std::unique_lock lock(r.m_);
    for (;;) {
      r.wake_.wait(lock, [&r] { return r.pending_; });
      r.result_ = r.body_(r.data_, r.size_);
      r.pending_ = false;
      r.wake_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  OneInput body_ = nullptr;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool pending_ = false;
  int result_ = 0;
};

// One input through body: on the calling thread, or, when KP_FUZZ_STACK_KIB names a
// size, on a thread with a stack of that many KiB.
inline int runInput(OneInput body, const uint8_t* data, std::size_t size) {
  static SmallStackRunner* const small = []() -> SmallStackRunner* {
    const char* kib = std::getenv("KP_FUZZ_STACK_KIB");
    if (kib == nullptr || *kib == '\0') return nullptr;
    const unsigned long n = std::stoul(kib);
    if (n < 64) std::abort();  // below what the sanitizers' own frames need
    return new SmallStackRunner(n * 1024);
  }();
  return small != nullptr ? small->run(body, data, size) : body(data, size);
}

}  // namespace kp::fuzz
