// The rows kppool doctor prints on every system, and the checks of a component
// that read the same everywhere: secured, and a pool's Add and Remove of one entry.
#pragma once

#include <ostream>
#include <string>

#include "platform/error.h"
#include "platform/object.h"

namespace kp::tools {

// One line per finding: OK, WARN (counted as passed: a thing to know, which the
// components do not refuse) or FAIL with its fix under it.
class Checks {
 public:
  explicit Checks(std::ostream& out) : out_(out) {}

  void section(const std::string& title) { out_ << '\n' << title << '\n'; }
  void ok(const std::string& name, const std::string& detail) { row("OK", name, detail); }
  // fix may be empty: then no fix line.
  void warn(const std::string& name, const std::string& detail, const std::string& fix = {});
  void fail(const std::string& name, const std::string& detail, const std::string& fix);

  // The closing line; answers the exit status: 0 when nothing failed, else 1.
  int finish() const;

 private:
  void row(const char* status, const std::string& name, const std::string& detail);
  void fixLines(const std::string& fix);

  std::ostream& out_;
  int failed_ = 0;
  int warned_ = 0;
  int total_ = 0;
};

// A raised error as the rows show it: number, description and source.
std::string errorText(const platform::Error& e);

// The object's IsSecure, as an OK row (a component that asks for no bind is no fault).
void checkSecured(Checks& c, const platform::ObjectRef& o);

// A bound pool's Add of one entry, which makes the peer by ProgID, then its Remove:
// what a caller's Add meets. sameSettingsFix is the fix for a refused bind.
void checkAdds(Checks& c, const platform::ObjectRef& pool, const char* sameSettingsFix);

}  // namespace kp::tools
