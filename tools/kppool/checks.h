// The rows kppool doctor prints on every system, and the checks of a component
// that read the same everywhere: secured, bound by this program, and a pool's Add
// and Remove of one entry.
#pragma once

#include <ostream>
#include <string>

#include "platform/error.h"
#include "platform/object.h"
#include "security/settings.h"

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

// This program's side of the bind, and how each system's doctor words it.
struct ClientSide {
  // The settings this program answers with; null when they cannot be used.
  const security::SecuritySettings* settings;
  // Why they cannot be used, the detail of a refused bind when settings is null.
  std::string unusable;
  // The answer the component refused when it reads other settings ("this
  // program's answer").
  std::string answer;
  // This program's security object, as the pool's bind names it.
  std::string client;
  // How every component gets one settings file on this system, after "give every
  // component one settings file: ".
  std::string oneFile;
  // Whether a bind counts as refused whenever settings is null. The Windows doctor
  // answers with the DLL's settings, so without them it has nothing to bind with;
  // the Linux one lets the bind decide (a component that asks for no bind binds).
  bool bindNeedsSettings;
};

// The fix for a bind the component refused: one settings file for all.
std::string sameSettingsFix(const ClientSide& client);

// The object's IsSecure, as an OK row (a component that asks for no bind is no fault).
void checkSecured(Checks& c, const platform::ObjectRef& o);

// A client's bind of the peer, made with the client's settings.
void checkPeer(Checks& c, const platform::ObjectRef& data, const ClientSide& client);

// The pool secured, bound by a client with the client's settings, and its Add and
// Remove of one entry, which makes the peer by ProgID: what a caller's Add meets.
void checkPool(Checks& c, const platform::ObjectRef& pool, const ClientSide& client);

}  // namespace kp::tools
