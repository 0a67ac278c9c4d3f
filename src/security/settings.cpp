// Reading the security settings file (format 1): toml++ for the syntax, the field
// table for the keys each section holds, then the checks. Messages name fields,
// never a key byte: the parser's own wording could quote one.
#include "security/settings.h"

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/files.h"
#include "platform/hex.h"
#include "platform/toml_shape.h"
#include "security/settings_checks.h"
#include "security/settings_fields.h"

namespace kp::security {
namespace {

// A settings file nests two levels (a table and its keys); the parser recurses per
// level, so deeper text is refused before it can exhaust a small thread stack.
constexpr int kMaxSettingsDepth = 8;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

const toml::table* section(const toml::table& root, std::string_view name,
                           std::vector<std::string>& problems, bool required) {
  const toml::node* n = root.get(name);
  if (n == nullptr) {
    if (required) problems.push_back("[" + std::string(name) + "]: missing table");
    return nullptr;
  }
  if (!n->is_table()) {
    problems.push_back(std::string(name) + ": must be a table");
    return nullptr;
  }
  return n->as_table();
}

// Reads the fields of one section of the file (the table's rows first..end) into
// the settings, marking what could be read.
class SectionReader {
 public:
  SectionReader(const toml::table& root, std::size_t first, std::vector<std::string>& problems,
                fields::Known& known)
      : first_(first),
        end_(fields::sectionEnd(first)),
        section_(fields::kTable[first].section),
        problems_(problems),
        known_(known),
        table_(section(root, section_, problems, fields::sectionRequired(first))) {}

  void readInto(SecuritySettings& s) {
    for (std::size_t i = first_; i < end_; ++i) {
      const fields::Row& row = fields::kTable[i];
      std::visit([&](const auto& member) { readValue(row.key, i, member.of(s)); }, row.member);
    }
    refuseOthers();
  }

 private:
  // Keys the format does not have are refused, so that a misspelt key is noticed.
  void refuseOthers() {
    if (table_ == nullptr) return;
    for (const auto& [k, v] : *table_) {
      bool isField = false;
      for (std::size_t i = first_; i < end_; ++i) {
        isField = isField || k.str() == fields::kTable[i].key;
      }
      if (!isField) fail(k.str(), "unknown key");
    }
  }

  void readValue(std::string_view key, std::size_t f, int& out) {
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

  void readValue(std::string_view key, std::size_t f, std::vector<uint8_t>& out) {
    const toml::node* n = find(key, f);
    if (n == nullptr) return;
    const auto* v = n->as_string();
    if (v == nullptr) {
      fail(key, "must be a string of hex digits");
      return;
    }
    switch (platform::bytesFromHex(v->get(), out)) {
      case platform::HexFault::kNotHexDigit:
        fail(key, "must hold hex digits only (two per byte, no separators)");
        return;
      case platform::HexFault::kOddCount:
        fail(key, "has an odd number of hex digits");
        return;
      case platform::HexFault::kNone:
        break;
    }
    known_[f] = true;
  }

  void readValue(std::string_view key, std::size_t f, uint8_t& out) {
    std::vector<uint8_t> bytes;
    readValue(key, f, bytes);
    if (!known_[f]) return;
    if (bytes.size() != 1) {
      fail(key, "must be 1 byte (two hex digits)");
      known_[f] = false;
      return;
    }
    out = bytes[0];
  }

  // A local date-time to the second (no offset, no fraction); absent is fine.
  void readValue(std::string_view key, std::size_t, std::optional<platform::CivilTime>& out) {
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

  const toml::node* find(std::string_view key, std::size_t f) {
    known_[f] = false;
    if (table_ == nullptr) return nullptr;
    const toml::node* n = table_->get(key);
    if (n == nullptr) fail(key, "missing");
    return n;
  }

  void fail(std::string_view key, std::string_view what) {
    problems_.push_back(std::string(section_) + "." + std::string(key) + ": " + std::string(what));
  }

  std::size_t first_;
  std::size_t end_;
  std::string_view section_;
  std::vector<std::string>& problems_;
  fields::Known& known_;
  const toml::table* table_;
};

}  // namespace

SettingsError::SettingsError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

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
  fields::Known known;
  if (const toml::node* f = root.get("format"); f == nullptr) {
    problems.emplace_back("format: missing (must be 1)");
  } else if (const auto* v = f->as_integer(); v == nullptr || v->get() != 1) {
    problems.emplace_back("format: must be 1");
  }
  for (const auto& [k, v] : root) {
    const auto name = k.str();
    if (name != "format" && !fields::isSection(name)) {
      problems.push_back(std::string(name) + ": unknown key");
    }
  }

  SecuritySettings s;
  for (std::size_t first = 0; first < fields::kTable.size(); first = fields::sectionEnd(first)) {
    SectionReader(root, first, problems, known).readInto(s);
  }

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

}  // namespace kp::security
