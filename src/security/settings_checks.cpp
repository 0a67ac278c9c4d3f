// The relations between the settings' fields that let each cipher text decrypt,
// and each field's range from the field table. One bad value gives one line: a
// relation is checked only when all of its fields are usable.
#include "security/settings_checks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/clock.h"

namespace kp::security {
namespace {

using fields::indexOf;

// The lowest code_low and highest code_high that still let the handshake's
// characters (digits, "-", ".", ":", "[", "^", "|") be encrypted.
constexpr int kHandshakeLowest = 45, kHandshakeHighest = 124;

// The fields the relations below speak of.
constexpr std::size_t kTCodeLow = indexOf("text_cipher", "code_low");
constexpr std::size_t kTCodeHigh = indexOf("text_cipher", "code_high");
constexpr std::size_t kTStartSpan = indexOf("text_cipher", "start_span");
constexpr std::size_t kTBarEscape = indexOf("text_cipher", "bar_escape");
constexpr std::size_t kTSemicolonEscape = indexOf("text_cipher", "semicolon_escape");
constexpr std::size_t kTKeyFirst = indexOf("text_cipher", "key_first");
constexpr std::size_t kTKeyControl = indexOf("text_cipher", "key_control");
constexpr std::size_t kTKeySecond = indexOf("text_cipher", "key_second");
constexpr std::size_t kBCodeLow = indexOf("byte_cipher", "code_low");
constexpr std::size_t kBCodeRange = indexOf("byte_cipher", "code_range");
constexpr std::size_t kBStartSpan = indexOf("byte_cipher", "start_span");
constexpr std::size_t kBLeadNoise = indexOf("byte_cipher", "lead_noise");
constexpr std::size_t kBTrailNoise = indexOf("byte_cipher", "trail_noise");
constexpr std::size_t kBBarEscape = indexOf("byte_cipher", "bar_escape");
constexpr std::size_t kBKeyFirst = indexOf("byte_cipher", "key_first");
constexpr std::size_t kBKeySeparator = indexOf("byte_cipher", "key_separator");
constexpr std::size_t kBKeySecond = indexOf("byte_cipher", "key_second");

// Gathers problem lines and tracks in known_ which fields can still be relied on. ranges() clears
// the bit of a field that is out of bounds, so it has to run before the relations of that section,
// which ask all() first.
class Checker {
 public:
  Checker(const SecuritySettings& s, std::vector<std::string>& problems, fields::Known& known)
      : s_(s), problems_(problems), known_(known) {}

  // Each number is a row of fields::kTable and also that field's bit in known_.
  bool all(std::initializer_list<std::size_t> fields) const {
    for (std::size_t f : fields) {
      if (!known_[f]) return false;
    }
    return true;
  }

  // The range of each field of one section: an integer's bounds, a byte string's
  // length. A field out of range takes no part in relations.
  void ranges(std::string_view section) {
    for (std::size_t i = 0; i < fields::kTable.size(); ++i) {
      // A field that could not be read already has its problem line from the reader, so its
      // placeholder value is not judged here.
      if (fields::kTable[i].section == section && known_[i]) range(i);
    }
  }

  // Leaves known_ alone: fields of a broken relation still take part in the later ones, unlike a
  // field refused by range().
  void fail(std::string line) { problems_.push_back(std::move(line)); }

 private:
  void range(std::size_t i) {
    const fields::Row& row = fields::kTable[i];
    // Reports the field and withdraws it from the relations. For byte strings the callers below
    // pass only lengths, so no key byte reaches the message.
    const auto outside = [&](const auto&... what) {
      std::ostringstream m;
      m << row.section << '.' << row.key << ": ";
      (m << ... << what);
      problems_.push_back(m.str());
      known_[i] = false;
    };
    // Members that are neither an int nor a byte string pass without a check here; the control
    // byte, for one, is tested in checkText.
    if (const auto* n = std::get_if<fields::Member<int>>(&row.member)) {
      const int value = n->in(s_);
      if (value < row.low || value > row.high) {
        outside(value, " is outside ", row.low, "..", row.high);
      }
    } else if (const auto* b = std::get_if<fields::Member<std::vector<uint8_t>>>(&row.member)) {
      const std::size_t have = b->in(s_).size();
      // For a byte string row.low is the exact length wanted, not a minimum; row.high is not
      // consulted.
      if (have != static_cast<std::size_t>(row.low)) {
        outside("must be ", row.low, " bytes, has ", have);
      }
    }
  }

  const SecuritySettings& s_;
  std::vector<std::string>& problems_;
  // Refers to validateKnown's own copy, so clearing bits here does not reach the caller's set.
  fields::Known& known_;
};

// True when a byte at positions 1..span+1 of the key occurs earlier in it.
bool leadingBytesRepeat(const std::vector<uint8_t>& key, int span) {
  std::array<bool, 256> seen{};
  // Index 0 is position 1, so a span of 60 looks at indexes 0..60, which is 61 bytes.
  for (std::size_t i = 0; i < static_cast<std::size_t>(span) + 1 && i < key.size(); ++i) {
    if (seen[key[i]]) return true;
    seen[key[i]] = true;
  }
  return false;
}

bool leadingBytesContain(const std::vector<uint8_t>& key, int span, int code) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(span) + 1 && i < key.size(); ++i) {
    // Compared as ints, so a code outside 0..255 matches no key byte.
    if (key[i] == code) return true;
  }
  return false;
}

void checkText(const TextCipherSettings& t, Checker& c) {
  c.ranges("text_cipher");
  if (c.all({kTKeyControl}) && !(t.key_control < 0x20 || t.key_control == 0x7F)) {
    c.fail("text_cipher.key_control: must be a control code (00-1f or 7f)");
  }

  if (c.all({kTCodeLow, kTCodeHigh}) && t.code_low > t.code_high) {
    c.fail("text_cipher: code_low must not be above code_high");
  }
  // Together with the next check this keeps 45..124 inside the range; the standard 32..124 meets
  // the upper bound exactly.
  if (c.all({kTCodeLow}) && t.code_low > kHandshakeLowest) {
    c.fail(
        "text_cipher.code_low: must be at most 45, or the handshake's characters cannot be "
        "encrypted");
  }
  if (c.all({kTCodeHigh}) && t.code_high < kHandshakeHighest) {
    c.fail(
        "text_cipher.code_high: must be at least 124, or the handshake's characters cannot be "
        "encrypted");
  }
  if (c.all({kTBarEscape, kTSemicolonEscape}) && t.bar_escape == t.semicolon_escape) {
    c.fail("text_cipher: bar_escape and semicolon_escape must differ");
  }
  const bool rangeKnown = c.all({kTCodeLow, kTCodeHigh});
  // The upper end is one past code_high: with the standard 32..124 the codes 32..125 are barred to
  // the escapes, and 200 and 201 pass.
  const auto inCipherCodes = [&](int code) {
    return code >= t.code_low && code <= t.code_high + 1;
  };
  if (rangeKnown && c.all({kTBarEscape}) && inCipherCodes(t.bar_escape)) {
    c.fail("text_cipher.bar_escape: must lie outside code_low..code_high+1");
  }
  if (rangeKnown && c.all({kTSemicolonEscape}) && inCipherCodes(t.semicolon_escape)) {
    c.fail("text_cipher.semicolon_escape: must lie outside code_low..code_high+1");
  }

  // A span of 109 gives 111 and passes, 110 gives 112 and fails. At 109 the leading run is 110
  // bytes, one short of the whole key.
  if (c.all({kTStartSpan}) && static_cast<std::size_t>(t.start_span) + 2 > fields::kTextKeyLength) {
    c.fail("text_cipher.start_span: must be at most 109 (the text key has 111 bytes)");
    return;
  }
  // A part of the wrong length has lost its bit in ranges(). Joining it would shift every later
  // byte, and the position checks would report faults that are not there.
  if (!c.all({kTStartSpan, kTKeyFirst, kTKeyControl, kTKeySecond})) return;
  // Joined through keyParts(), as JoinedKey does it, so the positions tested are those of the key
  // the cipher borrows.
  const auto key = SecuritySettings{t, {}, {}}.textKey();
  if (c.all({kTBarEscape}) && leadingBytesContain(key, t.start_span, t.bar_escape)) {
    c.fail(
        "text_cipher.bar_escape: must differ from every key byte at positions "
        "1..start_span+1");
  }
  if (c.all({kTSemicolonEscape}) && leadingBytesContain(key, t.start_span, t.semicolon_escape)) {
    c.fail(
        "text_cipher.semicolon_escape: must differ from every key byte at positions "
        "1..start_span+1");
  }
  // Generated keys satisfy this with 60 distinct drawn bytes: the control byte goes in at position
  // 46, which makes the 61 positions that a start_span of 60 covers.
  if (leadingBytesRepeat(key, t.start_span)) {
    c.fail("text_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key");
  }
}

void checkBytes(const ByteCipherSettings& b, Checker& c) {
  c.ranges("byte_cipher");

  const bool rangeKnown = c.all({kBCodeLow, kBCodeRange});
  // The last code of the range: the standard 0 and 220 give 219.
  if (rangeKnown && b.code_low + b.code_range - 1 > 255) {
    c.fail("byte_cipher: code_low + code_range - 1 must be at most 255");
  }
  if (c.all({kBBarEscape})) {
    // Here the range ends at its last code, with no extra one as in the text cipher: 0..219 is
    // barred and the standard 240 passes.
    if (rangeKnown && b.bar_escape >= b.code_low && b.bar_escape <= b.code_low + b.code_range - 1) {
      c.fail("byte_cipher.bar_escape: must lie outside code_low..code_low+code_range-1");
    }
    if (c.all({kBLeadNoise}) && b.bar_escape == b.lead_noise) {
      c.fail("byte_cipher: bar_escape and lead_noise must differ");
    }
    if (c.all({kBTrailNoise}) && b.bar_escape == b.trail_noise) {
      c.fail("byte_cipher: bar_escape and trail_noise must differ");
    }
  }

  // The same bound as for the text key: 125 + 2 is 127 and passes, 126 fails.
  if (c.all({kBStartSpan}) && static_cast<std::size_t>(b.start_span) + 2 > fields::kByteKeyLength) {
    c.fail("byte_cipher.start_span: must be at most 125 (the 8-bit key has 127 bytes)");
    return;
  }
  if (!c.all({kBStartSpan, kBKeyFirst, kBKeySeparator, kBKeySecond})) return;
  const auto key = SecuritySettings{{}, b, {}}.byteKey();
  if (c.all({kBBarEscape}) && leadingBytesContain(key, b.start_span, b.bar_escape)) {
    c.fail(
        "byte_cipher.bar_escape: must differ from every key byte at positions "
        "1..start_span+1");
  }
  // The separator counts as position 40. Generation draws it along with the rest, so it asks
  // makeKey for start_span + 1 distinct bytes, 71 for the standard 70.
  if (leadingBytesRepeat(key, b.start_span)) {
    c.fail("byte_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key");
  }
}

void checkHandshake(const HandshakeSettings& h, Checker& c) {
  // Absent is valid, since referenceTime() then gives the default. The reader also leaves an
  // unreadable value absent, so that one gets no second line.
  if (!h.reference_time) return;
  const int64_t from = platform::makeDateTime(*h.reference_time).micros;
  const int64_t now = platform::clock().now().micros;
  // Measured both ways from the clock at the time of the check, so the same file can pass now and
  // be refused years later. A distance of exactly the reach is accepted.
  if (from - now > fields::kReferenceReach || now - from > fields::kReferenceReach) {
    c.fail(
        "handshake.reference_time: must lie within 60 years of now, or the bind counter "
        "overflows");
  }
}

}  // namespace

// known is taken by value because the checker clears bits in it as fields fail. Problems come out
// in the order text, bytes, handshake.
std::vector<std::string> validateKnown(const SecuritySettings& s, fields::Known known) {
  std::vector<std::string> problems;
  Checker c(s, problems, known);
  checkText(s.text, c);
  checkBytes(s.bytes, c);
  checkHandshake(s.handshake, c);
  return problems;
}

std::vector<std::string> validate(const SecuritySettings& s) {
  // Settings built in memory have no unread fields, so every bit starts set and only the range
  // checks can clear one.
  return validateKnown(s, fields::Known().set());
}

}  // namespace kp::security
