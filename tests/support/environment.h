// The process environment as a test sets it, on either binding: a variable set or
// removed for a scope, then put back as it was. Names and values are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kp::test {

// The variable's value, or nothing when it is not set.
std::optional<std::string> environmentValue(const std::string& name);
// Sets the variable (nothing: removes it) for the whole process.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Sets (or, given nothing, removes) a variable for its lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), previous_(environmentValue(name_)) {
    setEnvironment(name_, value);
  }
  ~ScopedEnvironment() { setEnvironment(name_, previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace kp::test
