// The cases of the kpsecurity tool that hold on every system: the end-to-end
// tests of the Linux build and of the Windows build (under Wine) run the same
// tables, each through its own way of starting a program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "security/crafted.h"

namespace kp::test::kpsecurity_cases {

// A cipher operation and its inverse, and a plain text that goes through both.
struct RoundTrip {
  const char* encrypt;
  const char* decrypt;
  std::string plain;
};

inline std::vector<RoundTrip> roundTrips() {
  // Every code the 8-bit cipher takes, line ends and Ctrl-Z among them.
  std::string everyByteCode;
  for (int c = 0; c < 219; ++c) everyByteCode.push_back(static_cast<char>(c));
  return {{"encrypt", "decrypt", "0102031405061234-5:|:[|[^.^"},
          {"encrypt", "decrypt", ""},
          {"encrypt-bytes", "decrypt-bytes", everyByteCode}};
}

// Hex input with white space and line breaks, and what its round trip gives back.
inline constexpr const char* kHexInput = " 31 32\n33\r\n";
inline constexpr const char* kHexRoundTrip = "313233\n";

// An operation on an input that the cipher refuses: encrypt-bytes says why (its
// cipher answers nothing), decrypt-bytes gives the empty text, as it does for the
// empty plain text.
struct CipherError {
  const char* op;
  std::string input;
  int status;
  const char* errorPart;  // in standard error; nullptr when it stays empty
};

inline std::vector<CipherError> cipherErrors() {
  return {
      {"encrypt", "12}", 1,
       "error -2147211498 (0x80042716) from KpPoolManager.ComponentSecurity.Encrypt: Illegal "
       "character found.\r\n"},
      {"encrypt", std::string(300, 'a'), 1,
       "error -2147211498 (0x80042716) from KpPoolManager.ComponentSecurity.Encrypt: Error "
       "encrypting data.\n"},
      {"decrypt", "x", 1,
       "error -2147211499 (0x80042715) from KpPoolManager.ComponentSecurity.Decrypt: Error "
       "deciphering encrypted data.\n"},
      {"decrypt-bytes", "x", 0, nullptr},
      // Settings from keygen: code_range 220.
      {"encrypt-bytes", std::string(220, 'a'), 1,
       "kpsecurity encrypt-bytes: the 8-bit cipher takes fewer than 220 bytes, each of a code "
       "below 220 (code_range in the settings); the input has 220 bytes\n"},
      {"encrypt-bytes", std::string(300, 'a'), 1, "; the input has 300 bytes\n"},
      {"encrypt-bytes", "ab\xdc", 1, "; byte 3 of the input has code 220\n"},
  };
}

// Settings with two broken relations, and check's lines for them.
inline std::string brokenToml() {
  auto s = craftedSettings();
  s.text.semicolon_escape = s.text.bar_escape;
  s.bytes.key_separator = s.bytes.key_first[0];
  return tomlOf(s);
}
inline constexpr const char* kBrokenLines =
    "text_cipher: bar_escape and semicolon_escape must differ\n"
    "byte_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key\n";

// A file nested too deep, and one too large: check refuses both at once.
inline std::string deepToml() {
  std::string dots;
  for (int i = 0; i < 1000; ++i) dots += "a.";
  return "format = 1\n" + dots + "b = 1";
}
inline constexpr const char* kDeepLine = "not a settings file: nested more than 8 levels deep\n";
inline std::string largeToml() {
  std::string dots;
  for (int i = 0; i < 50000; ++i) dots += "a.";
  return "format = 1\n" + dots + "b = 1";
}
inline std::string largeLine(const std::string& path) {
  return path + ": larger than 16384 bytes\n";
}

// check's lines for a valid file made before reference times existed.
inline std::string oldFileLines(const std::string& path) {
  return path + ": valid\n" + path +
         ": no [handshake] reference_time, so the bind counter counts from the instant every "
         "such file shares; regenerate the file with kpsecurity keygen\n";
}

// Standard input up to the cap, and one byte past it.
inline constexpr std::size_t kInputCap = 256 * 1024;
inline constexpr const char* kInputRefusal =
    "kpsecurity: standard input is larger than 262144 bytes; no cipher text has more than 32767 "
    "characters\n";
struct CapCase {
  const char* op;  // run with --hex
  std::string input;
  int status;
  const char* out;
};
inline std::vector<CapCase> capCases() {
  return {
      // Hex white space up to the cap is read (and ignored); one byte more is not.
      {"decrypt-bytes", std::string(kInputCap, ' '), 0, "\n"},
      {"decrypt-bytes", std::string(kInputCap + 1, ' '), 1, ""},
      {"encrypt", std::string(kInputCap + 1, '1'), 1, ""},
  };
}

// keygen's words for a path that is taken.
inline std::string existsLine(const std::string& path) {
  return "kpsecurity: " + path + " exists; use --force to replace it\n";
}

}  // namespace kp::test::kpsecurity_cases
