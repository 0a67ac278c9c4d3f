// The key strings of a settings file, for tests that check no output holds one.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace kp::test {

// The hex strings of the settings file's key_ entries longer than one byte.
inline std::vector<std::string> keyHexOf(const std::string& toml) {
  std::vector<std::string> keys;
  const std::regex key(R"(key_\w+ = "([0-9a-fA-F]+)\")");
  for (auto it = std::sregex_iterator(toml.begin(), toml.end(), key); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].length() > 2) keys.push_back((*it)[1]);
  }
  return keys;
}

}  // namespace kp::test
