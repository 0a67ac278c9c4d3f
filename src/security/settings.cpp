// Reading, checking and making the security settings file (format 1): toml++ for
// the syntax, then every relation that lets each cipher text decrypt. Messages name
// fields and rules, never a key byte or a key position.
#include "security/settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/secure_random.h"
#include "platform/toml_shape.h"

namespace kp::security {
namespace {

constexpr std::size_t kTextFirst = 45, kTextSecond = 65, kTextKeyLength = 111;
constexpr std::size_t kByteFirst = 39, kByteSecond = 87, kByteKeyLength = 127;
// The lowest code_low and highest code_high that still let the handshake's
// characters (digits, "-", ".", ":", "[", "^", "|") be encrypted.
constexpr int kHandshakeLowest = 45, kHandshakeHighest = 124;
constexpr int kMaxCount = 32767;  // cipher-text counts are 16-bit
// A settings file nests two levels (a table and its keys); the parser recurses per
// level, so deeper text is refused before it can exhaust a small thread stack.
constexpr int kMaxSettingsDepth = 8;
// How far the reference time may lie from now: the bind counter counts seconds from
// it in 32 bits (about 68 years); 60 years, in days, leaves a margin.
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
constexpr int64_t kReferenceReach = 21'915 * kDay;  // 60 years of 365.25 days
// A new file's reference time lies within 30 years of now.
constexpr int64_t kReferenceDrawReach = 10'957 * kDay;

// Fields whose value is known to be usable; a relation is checked only when all
// of its fields are, so one bad value gives one line, not a cascade.
enum Field : std::size_t {
  kTCodeLow,
  kTCodeHigh,
  kTStartSpan,
  kTNoiseModulus,
  kTMinCipherLength,
  kTBarEscape,
  kTSemicolonEscape,
  kTKeyFirst,
  kTKeyControl,
  kTKeySecond,
  kBCodeLow,
  kBCodeRange,
  kBStartSpan,
  kBLeadNoise,
  kBTrailNoise,
  kBBarEscape,
  kBKeyFirst,
  kBKeySeparator,
  kBKeySecond,
  kFieldCount
};
using Known = std::bitset<kFieldCount>;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

class Checker {
 public:
  Checker(std::vector<std::string>& problems, Known& known) : problems_(problems), known_(known) {}

  bool all(std::initializer_list<Field> fields) const {
    for (Field f : fields) {
      if (!known_[f]) return false;
    }
    return true;
  }

  // A single field's range; an out-of-range field takes no part in relations.
  void range(Field f, const char* name, int value, int lo, int hi) {
    if (!known_[f]) return;
    if (value < lo || value > hi) {
      std::ostringstream m;
      m << name << ": " << value << " is outside " << lo << ".." << hi;
      problems_.push_back(m.str());
      known_[f] = false;
    }
  }

  void length(Field f, const char* name, std::size_t have, std::size_t want) {
    if (!known_[f]) return;
    if (have != want) {
      std::ostringstream m;
      m << name << ": must be " << want << " bytes, has " << have;
      problems_.push_back(m.str());
      known_[f] = false;
    }
  }

  void fail(std::string line) { problems_.push_back(std::move(line)); }

 private:
  std::vector<std::string>& problems_;
  Known& known_;
};

// True when a byte at positions 1..span+1 of the key occurs earlier in it.
bool leadingBytesRepeat(const std::vector<uint8_t>& key, int span) {
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < static_cast<std::size_t>(span) + 1 && i < key.size(); ++i) {
    if (seen[key[i]]) return true;
    seen[key[i]] = true;
  }
  return false;
}

bool leadingBytesContain(const std::vector<uint8_t>& key, int span, int code) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(span) + 1 && i < key.size(); ++i) {
    if (key[i] == code) return true;
  }
  return false;
}

void checkText(const TextCipherSettings& t, Checker& c) {
  c.range(kTCodeLow, "text_cipher.code_low", t.code_low, 0, 254);
  c.range(kTCodeHigh, "text_cipher.code_high", t.code_high, 0, 254);
  c.range(kTStartSpan, "text_cipher.start_span", t.start_span, 0, kMaxCount);
  c.range(kTNoiseModulus, "text_cipher.noise_modulus", t.noise_modulus, 1, kMaxCount);
  c.range(kTMinCipherLength, "text_cipher.min_cipher_length", t.min_cipher_length, 2, kMaxCount);
  c.range(kTBarEscape, "text_cipher.bar_escape", t.bar_escape, 0, 255);
  c.range(kTSemicolonEscape, "text_cipher.semicolon_escape", t.semicolon_escape, 0, 255);
  c.length(kTKeyFirst, "text_cipher.key_first", t.key_first.size(), kTextFirst);
  c.length(kTKeySecond, "text_cipher.key_second", t.key_second.size(), kTextSecond);
  if (c.all({kTKeyControl}) && !(t.key_control < 0x20 || t.key_control == 0x7F)) {
    c.fail("text_cipher.key_control: must be a control code (00-1f or 7f)");
  }

  if (c.all({kTCodeLow, kTCodeHigh}) && t.code_low > t.code_high) {
    c.fail("text_cipher: code_low must not be above code_high");
  }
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
  const auto inCipherCodes = [&](int code) {
    return code >= t.code_low && code <= t.code_high + 1;
  };
  if (rangeKnown && c.all({kTBarEscape}) && inCipherCodes(t.bar_escape)) {
    c.fail("text_cipher.bar_escape: must lie outside code_low..code_high+1");
  }
  if (rangeKnown && c.all({kTSemicolonEscape}) && inCipherCodes(t.semicolon_escape)) {
    c.fail("text_cipher.semicolon_escape: must lie outside code_low..code_high+1");
  }

  if (c.all({kTStartSpan}) && static_cast<std::size_t>(t.start_span) + 2 > kTextKeyLength) {
    c.fail("text_cipher.start_span: must be at most 109 (the text key has 111 bytes)");
    return;
  }
  if (!c.all({kTStartSpan, kTKeyFirst, kTKeyControl, kTKeySecond})) return;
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
  if (leadingBytesRepeat(key, t.start_span)) {
    c.fail("text_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key");
  }
}

void checkBytes(const ByteCipherSettings& b, Checker& c) {
  c.range(kBCodeLow, "byte_cipher.code_low", b.code_low, 0, 255);
  c.range(kBCodeRange, "byte_cipher.code_range", b.code_range, 1, 256);
  c.range(kBStartSpan, "byte_cipher.start_span", b.start_span, 0, kMaxCount);
  c.range(kBLeadNoise, "byte_cipher.lead_noise", b.lead_noise, 0, 255);
  c.range(kBTrailNoise, "byte_cipher.trail_noise", b.trail_noise, 0, 255);
  c.range(kBBarEscape, "byte_cipher.bar_escape", b.bar_escape, 0, 255);
  c.length(kBKeyFirst, "byte_cipher.key_first", b.key_first.size(), kByteFirst);
  c.length(kBKeySecond, "byte_cipher.key_second", b.key_second.size(), kByteSecond);

  const bool rangeKnown = c.all({kBCodeLow, kBCodeRange});
  if (rangeKnown && b.code_low + b.code_range - 1 > 255) {
    c.fail("byte_cipher: code_low + code_range - 1 must be at most 255");
  }
  if (c.all({kBBarEscape})) {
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

  if (c.all({kBStartSpan}) && static_cast<std::size_t>(b.start_span) + 2 > kByteKeyLength) {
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
  if (leadingBytesRepeat(key, b.start_span)) {
    c.fail("byte_cipher: a key byte at positions 1..start_span+1 occurs earlier in the key");
  }
}

void checkHandshake(const HandshakeSettings& h, Checker& c) {
  if (!h.reference_time) return;
  const int64_t from = platform::makeDateTime(*h.reference_time).micros;
  const int64_t now = platform::clock().now().micros;
  if (from - now > kReferenceReach || now - from > kReferenceReach) {
    c.fail(
        "handshake.reference_time: must lie within 60 years of now, or the bind counter "
        "overflows");
  }
}

std::vector<std::string> validateKnown(const SecuritySettings& s, Known known) {
  std::vector<std::string> problems;
  Checker c(problems, known);
  checkText(s.text, c);
  checkBytes(s.bytes, c);
  checkHandshake(s.handshake, c);
  return problems;
}

// Reads one table of the file into the struct, marking what could be read.
class TableReader {
 public:
  TableReader(const toml::table* table, std::string section, std::vector<std::string>& problems,
              Known& known)
      : table_(table), section_(std::move(section)), problems_(problems), known_(known) {}

  void integer(const char* key, Field f, int& out) {
    const toml::node* n = find(key, f);
    if (n == nullptr) return;
    const auto* v = n->as_integer();
    if (v == nullptr) {
      fail(key, "must be an integer");
      return;
    }
    const int64_t value = v->get();
    if (value < INT32_MIN || value > INT32_MAX) {
      fail(key, "is out of range");
      return;
    }
    out = static_cast<int>(value);
    known_[f] = true;
  }

  void hex(const char* key, Field f, std::vector<uint8_t>& out) {
    const toml::node* n = find(key, f);
    if (n == nullptr) return;
    const auto* v = n->as_string();
    if (v == nullptr) {
      fail(key, "must be a string of hex digits");
      return;
    }
    const std::string& text = v->get();
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (char ch : text) {
      if (hexValue(ch) < 0) {
        fail(key, "must hold hex digits only (two per byte, no separators)");
        return;
      }
    }
    if (text.size() % 2 != 0) {
      fail(key, "has an odd number of hex digits");
      return;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
    }
    out = std::move(bytes);
    known_[f] = true;
  }

  void oneByte(const char* key, Field f, uint8_t& out) {
    std::vector<uint8_t> bytes;
    hex(key, f, bytes);
    if (!known_[f]) return;
    if (bytes.size() != 1) {
      fail(key, "must be 1 byte (two hex digits)");
      known_[f] = false;
      return;
    }
    out = bytes[0];
  }

  // A local date-time to the second (no offset, no fraction); absent is fine.
  void localDateTime(const char* key, std::optional<platform::CivilTime>& out) {
    if (table_ == nullptr) return;
    const toml::node* n = table_->get(key);
    if (n == nullptr) return;
    const auto* v = n->as_date_time();
    if (v == nullptr || v->get().offset || v->get().time.nanosecond != 0) {
      fail(key, "must be a local date-time to the second, like 2004-09-17T06:41:23");
      return;
    }
    const toml::date_time& t = v->get();
    out = platform::CivilTime{t.date.year, t.date.month,  t.date.day,
                              t.time.hour, t.time.minute, t.time.second};
  }

  // Keys the format does not have are refused, so that a misspelt key is noticed.
  void refuseOthers(std::initializer_list<std::string_view> names) {
    if (table_ == nullptr) return;
    for (const auto& [k, v] : *table_) {
      bool knownName = false;
      for (auto name : names) knownName = knownName || k.str() == name;
      if (!knownName) problems_.push_back(section_ + "." + std::string(k.str()) + ": unknown key");
    }
  }

 private:
  static int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }

  const toml::node* find(const char* key, Field f) {
    known_[f] = false;
    if (table_ == nullptr) return nullptr;
    const toml::node* n = table_->get(key);
    if (n == nullptr) fail(key, "missing");
    return n;
  }

  void fail(const char* key, const char* what) {
    problems_.push_back(section_ + "." + key + ": " + what);
  }

  const toml::table* table_;
  std::string section_;
  std::vector<std::string>& problems_;
  Known& known_;
};

const toml::table* section(const toml::table& root, const char* name,
                           std::vector<std::string>& problems, bool required = true) {
  const toml::node* n = root.get(name);
  if (n == nullptr) {
    if (required) problems.push_back(std::string("[") + name + "]: missing table");
    return nullptr;
  }
  if (!n->is_table()) {
    problems.push_back(std::string(name) + ": must be a table");
    return nullptr;
  }
  return n->as_table();
}

// Unbiased draws from the secure source, fetched in blocks.
class SecureDraws {
 public:
  // A value 0..n-1, 1 <= n <= 256.
  std::size_t below(std::size_t n) {
    const std::size_t limit = 256 - 256 % n;
    for (;;) {
      const std::size_t b = nextByte();
      if (b < limit) return b % n;
    }
  }

  // A value 0..n-1 for any n >= 1: draws below 2^64 mod n are thrown away, so
  // that every remainder is equally likely.
  uint64_t wideBelow(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      uint64_t r = 0;
      for (int i = 0; i < 8; ++i) r = (r << 8) | nextByte();
      if (r >= threshold) return r % n;
    }
  }

 private:
  std::size_t nextByte() {
    if (next_ == buffer_.size()) {
      buffer_ = platform::secureRandomBytes(512);
      next_ = 0;
    }
    return buffer_[next_++];
  }
  std::vector<uint8_t> buffer_;
  std::size_t next_ = 0;
};

// Printable codes of the character set (no blank, no soft hyphen, no gaps), less
// the given escapes: the alphabet of generated key bytes.
std::vector<uint8_t> keyAlphabet(std::initializer_list<int> excluded) {
  std::vector<uint8_t> out;
  for (int c = 0x21; c <= 0xFF; ++c) {
    if (c >= 0x7F && c <= 0xA0) continue;
    if (c == 0xAD) continue;
    bool skip = false;
    for (int e : excluded) skip = skip || c == e;
    if (!skip) out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// A key of `length` bytes whose first `distinct` bytes are pairwise different.
std::vector<uint8_t> makeKey(SecureDraws& rng, std::vector<uint8_t> alphabet, std::size_t length,
                             std::size_t distinct) {
  std::vector<uint8_t> key;
  key.reserve(length);
  // Partial Fisher-Yates: the first `distinct` bytes without repeats.
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::size_t j = i + rng.below(alphabet.size() - i);
    std::swap(alphabet[i], alphabet[j]);
    key.push_back(alphabet[i]);
  }
  while (key.size() < length) key.push_back(alphabet[rng.below(alphabet.size())]);
  return key;
}

// "yyyy-mm-ddThh:mm:ss", a TOML local date-time.
std::string localDateTimeText(const platform::CivilTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string hexOf(const uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Key bytes written here are not left behind in freed memory.
void wipe(std::span<uint8_t> bytes) noexcept {
  volatile uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

struct Loaded;
// The loaded settings once they and their joined keys are complete, so that a
// cipher can tell them from any other settings without loading them itself.
std::atomic<const Loaded*> g_loaded{nullptr};

struct Loaded {
  Loaded() noexcept {
    try {
      settings = loadSettingsFile(settingsPath());
    } catch (const std::exception& e) {
      problem = e.what();
    } catch (...) {
      problem = "the settings could not be read";
    }
    if (!settings) return;
    try {
      textKey = settings->textKey();
      byteKey = settings->byteKey();
    } catch (...) {
      return;  // every operation joins its own then
    }
    g_loaded.store(this, std::memory_order_release);
  }
  ~Loaded() {
    g_loaded.store(nullptr, std::memory_order_release);
    wipe(textKey);
    wipe(byteKey);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  std::optional<SecuritySettings> settings;
  std::string problem;
  std::vector<uint8_t> textKey;
  std::vector<uint8_t> byteKey;
};

const Loaded& loadedOnce() noexcept {
  // Built on first use; the language makes this initialisation safe across threads.
  static const Loaded loaded;
  return loaded;
}

thread_local const SecuritySettings* t_override = nullptr;
thread_local bool t_overrideSet = false;

}  // namespace

namespace {

// A cipher's key as its parts: the first part, the byte between, the second part.
struct KeyParts {
  const std::vector<uint8_t>& first;
  uint8_t middle;
  const std::vector<uint8_t>& second;

  std::size_t size() const noexcept { return first.size() + 1 + second.size(); }
  // Writes the joined key at out, which has room for size() bytes.
  void joinInto(uint8_t* out) const noexcept {
    uint8_t* w = std::copy(first.begin(), first.end(), out);
    *w++ = middle;
    std::copy(second.begin(), second.end(), w);
  }
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> key(size());
    joinInto(key.data());
    return key;
  }
};

KeyParts keyParts(const SecuritySettings& s, JoinedKey::Cipher cipher) noexcept {
  if (cipher == JoinedKey::Cipher::Text) {
    return {s.text.key_first, s.text.key_control, s.text.key_second};
  }
  return {s.bytes.key_first, s.bytes.key_separator, s.bytes.key_second};
}

}  // namespace

std::vector<uint8_t> SecuritySettings::textKey() const {
  return keyParts(*this, JoinedKey::Cipher::Text).joined();
}

std::vector<uint8_t> SecuritySettings::byteKey() const {
  return keyParts(*this, JoinedKey::Cipher::Bytes).joined();
}

JoinedKey::JoinedKey(const SecuritySettings& s, Cipher cipher) {
  const Loaded* loaded = g_loaded.load(std::memory_order_acquire);
  if (loaded != nullptr && &s == &*loaded->settings) {
    key_ = cipher == Cipher::Text ? loaded->textKey : loaded->byteKey;
    return;
  }
  const KeyParts parts = keyParts(s, cipher);
  const std::size_t n = parts.size();
  uint8_t* out = local_.data();
  if (n > local_.size()) {
    spill_.resize(n);
    out = spill_.data();
  }
  parts.joinInto(out);
  key_ = {out, n};
}

JoinedKey::~JoinedKey() {
  if (key_.data() == local_.data()) wipe({local_.data(), key_.size()});
  wipe(spill_);
}

SettingsError::SettingsError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

std::vector<std::string> validate(const SecuritySettings& s) {
  return validateKnown(s, Known().set());
}

SecuritySettings parseSettings(std::string_view tomlText) {
  if (const auto shape =
          platform::tomlShapeProblem(tomlText, {kMaxSettingsBytes, kMaxSettingsDepth})) {
    throw SettingsError({"not a settings file: " + *shape});
  }
  toml::table root;
  try {
    root = toml::parse(tomlText);
  } catch (const toml::parse_error& e) {
    // The parser's own wording may quote the offending text, which can be key
    // material: give only where it stopped.
    std::ostringstream m;
    m << "not valid TOML (line " << e.source().begin.line << ", column " << e.source().begin.column
      << ")";
    throw SettingsError({m.str()});
  }

  std::vector<std::string> problems;
  Known known;
  if (const toml::node* f = root.get("format"); f == nullptr) {
    problems.emplace_back("format: missing (must be 1)");
  } else if (const auto* v = f->as_integer(); v == nullptr || v->get() != 1) {
    problems.emplace_back("format: must be 1");
  }
  for (const auto& [k, v] : root) {
    const auto name = k.str();
    if (name != "format" && name != "text_cipher" && name != "byte_cipher" && name != "handshake") {
      problems.push_back(std::string(name) + ": unknown key");
    }
  }

  SecuritySettings s;
  TableReader t(section(root, "text_cipher", problems), "text_cipher", problems, known);
  t.integer("code_low", kTCodeLow, s.text.code_low);
  t.integer("code_high", kTCodeHigh, s.text.code_high);
  t.integer("start_span", kTStartSpan, s.text.start_span);
  t.integer("noise_modulus", kTNoiseModulus, s.text.noise_modulus);
  t.integer("min_cipher_length", kTMinCipherLength, s.text.min_cipher_length);
  t.integer("bar_escape", kTBarEscape, s.text.bar_escape);
  t.integer("semicolon_escape", kTSemicolonEscape, s.text.semicolon_escape);
  t.hex("key_first", kTKeyFirst, s.text.key_first);
  t.oneByte("key_control", kTKeyControl, s.text.key_control);
  t.hex("key_second", kTKeySecond, s.text.key_second);
  t.refuseOthers({"code_low", "code_high", "start_span", "noise_modulus", "min_cipher_length",
                  "bar_escape", "semicolon_escape", "key_first", "key_control", "key_second"});

  TableReader b(section(root, "byte_cipher", problems), "byte_cipher", problems, known);
  b.integer("code_low", kBCodeLow, s.bytes.code_low);
  b.integer("code_range", kBCodeRange, s.bytes.code_range);
  b.integer("start_span", kBStartSpan, s.bytes.start_span);
  b.integer("lead_noise", kBLeadNoise, s.bytes.lead_noise);
  b.integer("trail_noise", kBTrailNoise, s.bytes.trail_noise);
  b.integer("bar_escape", kBBarEscape, s.bytes.bar_escape);
  b.hex("key_first", kBKeyFirst, s.bytes.key_first);
  b.oneByte("key_separator", kBKeySeparator, s.bytes.key_separator);
  b.hex("key_second", kBKeySecond, s.bytes.key_second);
  b.refuseOthers({"code_low", "code_range", "start_span", "lead_noise", "trail_noise", "bar_escape",
                  "key_first", "key_separator", "key_second"});

  TableReader h(section(root, "handshake", problems, false), "handshake", problems, known);
  h.localDateTime("reference_time", s.handshake.reference_time);
  h.refuseOthers({"reference_time"});

  auto relations = validateKnown(s, known);
  problems.insert(problems.end(), relations.begin(), relations.end());
  if (!problems.empty()) throw SettingsError(std::move(problems));
  return s;
}

SecuritySettings loadSettingsFile(const std::string& path) {
  std::string content;
  try {
    content = platform::readPrivateFile(path, kMaxSettingsBytes);
  } catch (const platform::FileError& e) {
    throw SettingsError({e.what()});
  }
  return parseSettings(content);
}

std::string settingsPath() {
  if (std::string env = platform::environmentVariable("KP_SECURITY_SETTINGS"); !env.empty()) {
    return env;
  }
  return platform::ownModuleDirectory() + "/kpsecurity.toml";
}

const SecuritySettings* activeSettings() noexcept {
  if (t_overrideSet) return t_override;
  const Loaded& l = loadedOnce();
  return l.settings ? &*l.settings : nullptr;
}

std::string activeSettingsProblem() {
  if (t_overrideSet) return t_override != nullptr ? std::string() : "no settings on this thread";
  return loadedOnce().problem;
}

ScopedSettings::ScopedSettings(const SecuritySettings* s) noexcept
    : previous_(t_override), previousSet_(t_overrideSet) {
  t_override = s;
  t_overrideSet = true;
}

ScopedSettings::~ScopedSettings() {
  t_override = previous_;
  t_overrideSet = previousSet_;
}

SecuritySettings standardParameters() {
  SecuritySettings s;
  TextCipherSettings& t = s.text;
  t.code_low = 32;
  t.code_high = 124;
  t.start_span = 60;
  t.noise_modulus = 5;
  t.min_cipher_length = 40;
  t.bar_escape = 200;
  t.semicolon_escape = 201;
  ByteCipherSettings& b = s.bytes;
  b.code_low = 0;
  b.code_range = 220;
  b.start_span = 70;
  b.lead_noise = 230;
  b.trail_noise = 231;
  b.bar_escape = 240;
  return s;
}

std::string settingsToml(const SecuritySettings& s) {
  const TextCipherSettings& t = s.text;
  const ByteCipherSettings& b = s.bytes;
  std::ostringstream o;
  o << "# Security settings of the bind handshake's ciphers.\n"
       "# Keep this file private (mode 0600) and the same on every participating component.\n"
       "format = 1\n\n"
       "[text_cipher]\n"
    << "code_low = " << t.code_low << "\n"
    << "code_high = " << t.code_high << "\n"
    << "start_span = " << t.start_span << "\n"
    << "noise_modulus = " << t.noise_modulus << "\n"
    << "min_cipher_length = " << t.min_cipher_length << "\n"
    << "bar_escape = " << t.bar_escape << "\n"
    << "semicolon_escape = " << t.semicolon_escape << "\n"
    << "key_first = \"" << hexOf(t.key_first.data(), t.key_first.size()) << "\"\n"
    << "key_control = \"" << hexOf(&t.key_control, 1) << "\"\n"
    << "key_second = \"" << hexOf(t.key_second.data(), t.key_second.size()) << "\"\n\n"
    << "[byte_cipher]\n"
    << "code_low = " << b.code_low << "\n"
    << "code_range = " << b.code_range << "\n"
    << "start_span = " << b.start_span << "\n"
    << "lead_noise = " << b.lead_noise << "\n"
    << "trail_noise = " << b.trail_noise << "\n"
    << "bar_escape = " << b.bar_escape << "\n"
    << "key_first = \"" << hexOf(b.key_first.data(), b.key_first.size()) << "\"\n"
    << "key_separator = \"" << hexOf(&b.key_separator, 1) << "\"\n"
    << "key_second = \"" << hexOf(b.key_second.data(), b.key_second.size()) << "\"\n";
  if (s.handshake.reference_time) {
    o << "\n[handshake]\n"
      << "# The instant the bind counter counts from; this installation's own secret.\n"
      << "reference_time = " << localDateTimeText(*s.handshake.reference_time) << "\n";
  }
  return o.str();
}

std::string generateSettingsToml() {
  SecureDraws rng;
  SecuritySettings s = standardParameters();
  TextCipherSettings& t = s.text;
  // Positions 1..61 distinct; the control character (position 46) comes from
  // another alphabet, so it cannot repeat one of them.
  const auto textKey = makeKey(rng, keyAlphabet({t.bar_escape, t.semicolon_escape}),
                               kTextKeyLength - 1, static_cast<std::size_t>(t.start_span));
  t.key_first.assign(textKey.begin(), textKey.begin() + kTextFirst);
  t.key_second.assign(textKey.begin() + kTextFirst, textKey.end());
  // Control codes, less NUL, tab and the line breaks, which tools handle badly.
  static constexpr std::array<uint8_t, 29> kControls = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B, 0x0C, 0x0E, 0x0F, 0x10, 0x11, 0x12,
      0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
  t.key_control = kControls[rng.below(kControls.size())];

  ByteCipherSettings& b = s.bytes;
  const auto byteKey = makeKey(rng, keyAlphabet({b.bar_escape}), kByteKeyLength,
                               static_cast<std::size_t>(b.start_span) + 1);
  b.key_first.assign(byteKey.begin(), byteKey.begin() + kByteFirst);
  b.key_separator = byteKey[kByteFirst];
  b.key_second.assign(byteKey.begin() + kByteFirst + 1, byteKey.end());

  // Whole seconds, so that the file's text holds the instant exactly.
  const int64_t now = platform::clock().now().micros / kSecond * kSecond;
  const uint64_t span = static_cast<uint64_t>(2 * kReferenceDrawReach / kSecond) + 1;
  const int64_t offset = static_cast<int64_t>(rng.wideBelow(span)) * kSecond - kReferenceDrawReach;
  s.handshake.reference_time = platform::civil(platform::DateTime{now + offset});

  if (auto problems = validate(s); !problems.empty()) throw SettingsError(std::move(problems));
  return settingsToml(s);
}

}  // namespace kp::security
