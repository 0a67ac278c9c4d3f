// The settings file's fields, one row each: section, key, where the value lives,
// and its bounds. Reading, the refusal of unknown keys, the range checks and
// writing all walk this one table; the limits the checks and new files share
// come from it too.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "security/settings.h"

namespace kp::security::fields {

// Where a field's value lives in the settings, for reading it in and for
// checking and writing it out.
template <class T>
struct Member {
  T& (*of)(SecuritySettings&);
  const T& (*in)(const SecuritySettings&);
};

// The part (a cipher's or the handshake's) and the type of a member pointer.
template <class C, class T>
C partType(T C::*);
template <class C, class T>
T valueType(T C::*);
template <auto Value>
using ValueType = decltype(valueType(Value));

// The part of the whole settings that holds a member of type Part.
template <class Part, class S>
constexpr auto& partOf(S& s) noexcept {
  if constexpr (std::is_same_v<Part, TextCipherSettings>) {
    return s.text;
  } else if constexpr (std::is_same_v<Part, ByteCipherSettings>) {
    return s.bytes;
  } else {
    return s.handshake;
  }
}

template <auto Value>
ValueType<Value>& valueIn(SecuritySettings& s) noexcept {
  return partOf<decltype(partType(Value))>(s).*Value;
}
template <auto Value>
const ValueType<Value>& valueIn(const SecuritySettings& s) noexcept {
  return partOf<decltype(partType(Value))>(s).*Value;
}

template <auto Value>
constexpr Member<ValueType<Value>> member() noexcept {
  return {&valueIn<Value>, &valueIn<Value>};
}

// An integer within low..high; hex bytes, exactly `low` of them; one byte as two
// hex digits; a local date-time, which may be absent.
using Slot = std::variant<Member<int>, Member<std::vector<uint8_t>>, Member<uint8_t>,
                          Member<std::optional<platform::CivilTime>>>;

struct Row {
  std::string_view section;
  std::string_view key;
  Slot member;
  int low = 0;
  int high = 0;
  std::string_view note = {};  // a comment written above the key

  // Only a date-time may be left out; a section with a required field is required.
  constexpr bool required() const noexcept {
    return !std::holds_alternative<Member<std::optional<platform::CivilTime>>>(member);
  }
};

inline constexpr int kMaxCount = 32767;  // cipher-text counts are 16-bit

// In the order the file holds them; a section's rows stand together.
inline constexpr std::array kTable = [] {
  using T = TextCipherSettings;
  using B = ByteCipherSettings;
  using H = HandshakeSettings;
  return std::array{
      Row{"text_cipher", "code_low", member<&T::code_low>(), 0, 254},
      Row{"text_cipher", "code_high", member<&T::code_high>(), 0, 254},
      Row{"text_cipher", "start_span", member<&T::start_span>(), 0, kMaxCount},
      Row{"text_cipher", "noise_modulus", member<&T::noise_modulus>(), 1, kMaxCount},
      Row{"text_cipher", "min_cipher_length", member<&T::min_cipher_length>(), 2, kMaxCount},
      Row{"text_cipher", "bar_escape", member<&T::bar_escape>(), 0, 255},
      Row{"text_cipher", "semicolon_escape", member<&T::semicolon_escape>(), 0, 255},
      Row{"text_cipher", "key_first", member<&T::key_first>(), 45, 45},
      Row{"text_cipher", "key_control", member<&T::key_control>()},
      Row{"text_cipher", "key_second", member<&T::key_second>(), 65, 65},
      Row{"byte_cipher", "code_low", member<&B::code_low>(), 0, 255},
      Row{"byte_cipher", "code_range", member<&B::code_range>(), 1, 256},
      Row{"byte_cipher", "start_span", member<&B::start_span>(), 0, kMaxCount},
      Row{"byte_cipher", "lead_noise", member<&B::lead_noise>(), 0, 255},
      Row{"byte_cipher", "trail_noise", member<&B::trail_noise>(), 0, 255},
      Row{"byte_cipher", "bar_escape", member<&B::bar_escape>(), 0, 255},
      Row{"byte_cipher", "key_first", member<&B::key_first>(), 39, 39},
      Row{"byte_cipher", "key_separator", member<&B::key_separator>()},
      Row{"byte_cipher", "key_second", member<&B::key_second>(), 87, 87},
      Row{"handshake", "reference_time", member<&H::reference_time>(), 0, 0,
          "The instant the bind counter counts from; this installation's own secret."},
  };
}();

// Fields whose value is known to be usable, by row.
using Known = std::bitset<kTable.size()>;

consteval std::size_t indexOf(std::string_view section, std::string_view key) {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].section == section && kTable[i].key == key) return i;
  }
  throw "the table has no such field";
}

// The row past the last of the section that begins at row `first`.
constexpr std::size_t sectionEnd(std::size_t first) noexcept {
  std::size_t end = first + 1;
  while (end < kTable.size() && kTable[end].section == kTable[first].section) ++end;
  return end;
}

constexpr bool sectionRequired(std::size_t first) noexcept {
  for (std::size_t i = first; i < sectionEnd(first); ++i) {
    if (kTable[i].required()) return true;
  }
  return false;
}

constexpr bool isSection(std::string_view name) noexcept {
  for (const Row& row : kTable) {
    if (row.section == name) return true;
  }
  return false;
}

// The parts of each cipher's key, and the whole key: first part, one byte, second.
inline constexpr std::size_t kTextFirst = kTable[indexOf("text_cipher", "key_first")].low;
inline constexpr std::size_t kTextKeyLength =
    kTextFirst + 1 + kTable[indexOf("text_cipher", "key_second")].low;
inline constexpr std::size_t kByteFirst = kTable[indexOf("byte_cipher", "key_first")].low;
inline constexpr std::size_t kByteKeyLength =
    kByteFirst + 1 + kTable[indexOf("byte_cipher", "key_second")].low;

// How far the reference time may lie from now: the bind counter counts seconds from
// it in 32 bits (about 68 years); 60 years, in days, leaves a margin.
inline constexpr int64_t kSecond = 1'000'000;
inline constexpr int64_t kDay = 86'400 * kSecond;
inline constexpr int64_t kReferenceReach = 21'915 * kDay;  // 60 years of 365.25 days
// A new file's reference time lies within 30 years of now.
inline constexpr int64_t kReferenceDrawReach = 10'957 * kDay;

}  // namespace kp::security::fields
