// A text made and read within one call: kept in a buffer of its own when it fits,
// as every text of the handshake does, and on the heap only when it does not.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "platform/text.h"

namespace kp::security {

class InlineText {
 public:
  InlineText() = default;
  InlineText(const InlineText&) = delete;
  InlineText& operator=(const InlineText&) = delete;

  // Room for n characters, in place of the text there was.
  char16_t* room(std::size_t n) {
    char16_t* out = local_.data();
    if (n > local_.size()) {
      spill_.resize(n);
      out = spill_.data();
    }
    size_ = n;
    return out;
  }
  // The parts one after another.
  void join(std::initializer_list<platform::TextView> parts) {
    std::size_t n = 0;
    for (const platform::TextView p : parts) n += p.size();
    char16_t* w = room(n);
    for (const platform::TextView p : parts) w = std::copy(p.begin(), p.end(), w);
  }
  void clear() noexcept { size_ = 0; }

  platform::TextView view() const noexcept {
    return {size_ > local_.size() ? spill_.data() : local_.data(), size_};
  }

 private:
  std::array<char16_t, 128> local_;
  platform::Text spill_;
  std::size_t size_ = 0;
};

}  // namespace kp::security
