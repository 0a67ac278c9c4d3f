// Writing a settings file (format 1) from any settings object, valid or not: each
// field of the field table as its key, in the table's order.
#include "security/settings.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <variant>

#include "platform/hex.h"
#include "security/settings_fields.h"

namespace kp::security {
namespace {

// "yyyy-mm-ddThh:mm:ss", a TOML local date-time.
std::string localDateTimeText(const platform::CivilTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

bool hasValue(const fields::Row& row, const SecuritySettings& s) {
  // get_if gives null for a row of another type, so such a field counts as having a value even
  // when its bytes are empty.
  const auto* time = std::get_if<fields::Member<std::optional<platform::CivilTime>>>(&row.member);
  return time == nullptr || time->in(s).has_value();
}

void writeValue(std::ostream& o, int value) {
  o << value;
}
void writeValue(std::ostream& o, const std::vector<uint8_t>& bytes) {
  o << '"' << platform::hexOf(bytes) << '"';
}
void writeValue(std::ostream& o, uint8_t byte) {
  o << '"' << platform::hexOf({&byte, 1}) << '"';
}
void writeValue(std::ostream& o, const std::optional<platform::CivilTime>& time) {
  // Needs a value in the optional: settingsToml passes over the rows that fail hasValue before it
  // gets here.
  o << localDateTimeText(*time);
}

}  // namespace

std::string settingsToml(const SecuritySettings& s) {
  std::ostringstream o;
  o << "# Security settings of the bind handshake's ciphers.\n"
       "# Keep this file private (mode 0600) and the same on every participating component.\n"
       "format = 1\n";
  // Each step lands on a section's first row: 0, 10 and 19; then 20, the table's size, ends the
  // loop.
  for (std::size_t first = 0; first < fields::kTable.size(); first = fields::sectionEnd(first)) {
    const std::size_t end = fields::sectionEnd(first);
    // A section with a required field gets its heading whatever the values; handshake, whose lone
    // field is optional, is left out whole when that field is absent.
    bool any = fields::sectionRequired(first);
    for (std::size_t i = first; i < end && !any; ++i) any = hasValue(fields::kTable[i], s);
    if (!any) continue;
    o << "\n[" << fields::kTable[first].section << "]\n";
    for (std::size_t i = first; i < end; ++i) {
      const fields::Row& row = fields::kTable[i];
      if (!hasValue(row, s)) continue;
      if (!row.note.empty()) o << "# " << row.note << "\n";
      o << row.key << " = ";
      // The row's member type picks the writeValue overload: numbers and date-times go bare, bytes
      // as quoted hex.
      std::visit([&](const auto& member) { writeValue(o, member.in(s)); }, row.member);
      o << "\n";
    }
  }
  return o.str();
}

}  // namespace kp::security
