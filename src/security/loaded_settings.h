// The settings in force in this process: read once from their file and kept, or
// put in place for one thread by a test; and the joined keys lent to the ciphers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "security/settings.h"

namespace kp::security {

// The joined key of one cipher, for the length of one operation. The settings read
// from the file never change once read, so their keys are joined once, when they
// are read, and only lent out here. Any other settings (a test's, the tool's),
// which their owner may change between operations, are joined afresh into the
// holder's own buffer, wiped when it ends.
class JoinedKey {
 public:
  enum class Cipher { Text, Bytes };
  JoinedKey(const SecuritySettings& s, Cipher cipher);
  ~JoinedKey();
  JoinedKey(const JoinedKey&) = delete;
  JoinedKey& operator=(const JoinedKey&) = delete;

  std::span<const uint8_t> bytes() const noexcept { return key_; }
  const uint8_t* data() const noexcept { return key_.data(); }
  std::size_t size() const noexcept { return key_.size(); }
  uint8_t operator[](std::size_t i) const noexcept { return key_[i]; }

 private:
  std::span<const uint8_t> key_;
  std::array<uint8_t, 128> local_;  // both keys of a valid file fit
  std::vector<uint8_t> spill_;      // the longer keys of hand-made settings
};

// Where the component looks: $KP_SECURITY_SETTINGS, else kpsecurity.toml beside
// this library's own file.
std::string settingsPath();

// The settings in force: loaded once per process on first use and kept; nullptr
// when they cannot be used (the ciphers then fail, so the component stays locked).
// A test may put other settings in place on its thread with ScopedSettings.
const SecuritySettings* activeSettings() noexcept;

// Why activeSettings() is null (empty when it is not).
std::string activeSettingsProblem();

class ScopedSettings {
 public:
  explicit ScopedSettings(const SecuritySettings* s) noexcept;
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  const SecuritySettings* previous_;
  bool previousSet_;
};

}  // namespace kp::security
