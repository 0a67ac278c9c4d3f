// What kppool prints: numbered steps with aligned label and value columns and
// timings, values and raised errors shown the way a person reads them. Never a
// key byte: only values the objects answer and texts of raised errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/variant.h"

namespace kp::tools {

// "0x80042CED".
std::string hex32(int32_t value);

// A variant as a reader expects it: True/False, numbers, quoted texts, Empty, Null,
// Nothing, or "an object" (callers name objects themselves).
std::string show(const platform::Variant& v);

// Milliseconds since a start, for the timing column.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Lines of a numbered walk-through.
class Console {
 public:
  explicit Console(std::ostream& out) : out_(out) {}

  // A heading: " 3  title".
  void step(std::string_view title);
  // A section without a number.
  void section(std::string_view title);
  // "      label        value        1.23 ms"; a negative ms prints no timing.
  void line(std::string_view label, std::string_view value, double ms = -1);
  // A raised error on three aligned lines, under a label.
  void error(std::string_view label, const platform::Error& e);
  void blank();

  int steps() const noexcept { return step_; }
  std::ostream& out() { return out_; }

 private:
  std::ostream& out_;
  int step_ = 0;
};

}  // namespace kp::tools
