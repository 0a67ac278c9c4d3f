// The security settings: parameters and keys of the text cipher and of the byte
// cipher, read from one TOML file (format 1), checked against every relation that
// lets each cipher text decrypt to its plain text. Key bytes never leave here in
// any message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kp::security {

struct TextCipherSettings {
  int code_low = 0;
  int code_high = 0;
  int start_span = 0;
  int noise_modulus = 1;
  int min_cipher_length = 2;
  int bar_escape = 0;
  int semicolon_escape = 0;
  std::vector<uint8_t> key_first;   // 45 bytes
  uint8_t key_control = 0;          // a control code
  std::vector<uint8_t> key_second;  // 65 bytes
  int codeRange() const noexcept { return code_high - code_low + 1; }
};

struct ByteCipherSettings {
  int code_low = 0;
  int code_range = 1;
  int start_span = 0;
  int lead_noise = 0;
  int trail_noise = 0;
  int bar_escape = 0;
  std::vector<uint8_t> key_first;  // 39 bytes
  uint8_t key_separator = 0;
  std::vector<uint8_t> key_second;  // 87 bytes
};

// The instant the server side of the bind counts from, when a file names none.
inline constexpr platform::CivilTime kDefaultReferenceTime{2020, 1, 1, 0, 0, 0};

struct HandshakeSettings {
  // Each installation's own secret instant; absent in files made before it existed.
  std::optional<platform::CivilTime> reference_time;
};

struct SecuritySettings {
  TextCipherSettings text;
  ByteCipherSettings bytes;
  HandshakeSettings handshake;
  platform::CivilTime referenceTime() const noexcept {
    return handshake.reference_time.value_or(kDefaultReferenceTime);
  }
  // The joined keys: first part, control or separator, second part (111 and 127 bytes).
  std::vector<uint8_t> textKey() const;
  std::vector<uint8_t> byteKey() const;
};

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

// A settings file that cannot be used; what() says why, one line per problem,
// never a key byte.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const noexcept { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// The largest settings file read; real ones are about 2 KB.
inline constexpr std::size_t kMaxSettingsBytes = 16 * 1024;

// Every broken relation, one line each; empty when the settings are valid.
std::vector<std::string> validate(const SecuritySettings& s);

// Parses TOML text and validates it; raises SettingsError.
SecuritySettings parseSettings(std::string_view toml);

// Reads (refusing a file that is not regular, belongs to another user, is open
// to group or others, or exceeds kMaxSettingsBytes), parses and validates a file.
SecuritySettings loadSettingsFile(const std::string& path);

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

// A new random valid settings file's text: keys, and a reference time within 30
// years of the clock's now, from the OS's secure source.
std::string generateSettingsToml();

// The parameter values a new file gets, with empty keys.
SecuritySettings standardParameters();

// The file text of any settings object, valid or not (for keygen and for tests).
std::string settingsToml(const SecuritySettings& s);

}  // namespace kp::security
