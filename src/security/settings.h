// The security settings: parameters and keys of the text cipher and of the byte
// cipher, read from one TOML file (format 1), checked against every relation that
// lets each cipher text decrypt to its plain text, and written back. Key bytes
// never leave here in any message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{16} * 1024;

// Every broken relation, one line each; empty when the settings are valid.
std::vector<std::string> validate(const SecuritySettings& s);

// Parses TOML text and validates it; raises SettingsError.
SecuritySettings parseSettings(std::string_view toml);

// Reads (refusing a file that is not regular, belongs to another user, is open
// to group or others, or exceeds kMaxSettingsBytes), parses and validates a file.
SecuritySettings loadSettingsFile(const std::string& path);

// The file text of any settings object, valid or not (for keygen and for tests).
std::string settingsToml(const SecuritySettings& s);

}  // namespace kp::security

// The settings in force and the making of new files have headers of their own;
// they come with this one, for the callers that use the settings whole.
#include "security/key_generation.h"
#include "security/loaded_settings.h"
