// Formatting of kppool's output: columns, timings, values and raised errors.
#include "console.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "platform/text.h"

namespace kp::tools {
namespace {

// Turns values, raised errors and timings into text and writes them to the stream the Console was
// given. error prints its three rows through line, and line pads through padded, so these rows
// share the column widths set here. step alone changes the Console's state: the number it raises
// is also what tells a caller how far a walk-through got.
constexpr std::size_t kLabelWidth = 30;
constexpr std::size_t kValueWidth = 40;
constexpr std::string_view kIndent = "      ";

// The width counts bytes; text at or past it is returned whole, so a long value pushes its timing
// to the right.
std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::string hex32(int32_t value) {
  char buf[16];
  // The unsigned cast prints a negative number by its bits: -1 gives 0xFFFFFFFF.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(value));
  return buf;
}

std::string show(const platform::Variant& v) {
  using platform::VarKind;
  switch (v.kind()) {
    case VarKind::Empty:
      return "Empty";
    case VarKind::Null:
      return "Null";
    case VarKind::Missing:
      return "Missing";
    case VarKind::Boolean:
      return v.toBoolean() ? "True" : "False";
    case VarKind::Integer:
    case VarKind::Long:
      return std::to_string(v.toLong());
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date: {
      // The stream's default of six significant digits applies: 1234567 reads 1.23457e+06. A Date
      // prints as its plain number.
      std::ostringstream o;
      o << v.toDouble();
      return o.str();
    }
    case VarKind::String: {
      // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "\"" + s + "\"".
      std::string quoted(1, '"');
      quoted += platform::toUtf8(v.textValue());
      quoted += '"';
      return quoted;
    }
    case VarKind::Object:
      return v.objectValue() ? "an object" : "Nothing";
    case VarKind::Error:
      return "Error";
  }
  // With no default label above, a compiler can warn when VarKind gains a kind; until handled it
  // shows as "?".
  return "?";
}

void Console::step(std::string_view title) {
  ++step_;
  out_ << '\n' << std::setw(2) << step_ << "  " << title << '\n';
}

void Console::section(std::string_view title) {
  out_ << '\n' << title << '\n';
}

void Console::line(std::string_view label, std::string_view value, double ms) {
  out_ << kIndent << padded(label, kLabelWidth) << ' ';
  if (ms < 0) {
    out_ << value << '\n';
    return;
  }
  // Microseconds below a millisecond, so quick calls do not all read 0.00 ms.
  char timing[32];
  // 0.25 ms prints as "250 us".
  if (ms < 1) {
    std::snprintf(timing, sizeof timing, "%6.0f us", ms * 1000);
  } else {
    std::snprintf(timing, sizeof timing, "%6.2f ms", ms);
  }
  out_ << padded(value, kValueWidth) << ' ' << timing << '\n';
}

void Console::error(std::string_view label, const platform::Error& e) {
  // The empty labels of the next two rows keep source and description in the value column.
  line(label, "raised " + hex32(e.number()) + " (" + std::to_string(e.number()) + ")");
  line("", "source       " + platform::toUtf8(e.source()));
  line("", "description  " + platform::toUtf8(e.description()));
}

void Console::blank() {
  out_ << '\n';
}

}  // namespace kp::tools
