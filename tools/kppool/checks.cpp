// The doctor's rows and the checks every system's doctor shares.
#include "checks.h"

#include <cstddef>
#include <sstream>

#include "console.h"
#include "platform/latebound.h"
#include "platform/text.h"
#include "security/component_security.h"
#include "security/errors.h"

namespace kp::tools {

using platform::CallKind;
using platform::Variant;

namespace {

// Every finding passes through row, which prints and counts it; warn and fail keep a count of
// their own besides, and finish turns the counts into the closing line and exit status. The check
// functions take an object made by their caller, call it late bound by member name and report to
// the Checks they are given. checkPool goes from IsSecure through the bind to Add, and ends early
// when the bind is refused or raises, since Add is worth trying only on a bound pool.
constexpr std::size_t kNameWidth = 14;

// A refused bind: either this program has no usable settings, or the component
// reads other ones.
void failBind(Checks& c, const ClientSide& client) {
  if (client.settings == nullptr) {
    c.fail("binds", client.unusable, "fix the settings checks above");
    return;
  }
  c.fail("binds", "the component did not accept " + client.answer + ": it reads other settings",
         sameSettingsFix(client));
}

// A bound pool's Add of one entry, then its Remove.
void checkAdds(Checks& c, const platform::ObjectRef& pool, const ClientSide& client) {
  try {
    const Variant made = platform::call(pool, u"Add", CallKind::Method, {Variant::fromLong(1)});
    if (!made.isObject() || !made.objectValue()) {
      c.fail("adds", "Add 1 answered Nothing: the new KpDataServices.Data refused the pool's bind",
             sameSettingsFix(client));
      return;
    }
    // ok comes after this call, so a Remove that raises is reported by the catch as a failed row
    // and no OK row is printed for it.
    platform::call(pool, u"Remove", CallKind::Method, {Variant::fromLong(1)});
    c.ok("adds", "Add 1 made, bound and filed a KpDataServices.Data (then removed)");
  } catch (const platform::Error& e) {
    c.fail("adds", errorText(e),
           e.number() == security::startupFailure().number()
               ? "the pool cannot create KpDataServices.Data: fix its checks above"
               : "see the error above");
  }
}

}  // namespace

void Checks::warn(const std::string& name, const std::string& detail, const std::string& fix) {
  ++warned_;
  row("WARN", name, detail);
  fixLines(fix);
}

void Checks::fail(const std::string& name, const std::string& detail, const std::string& fix) {
  ++failed_;
  row("FAIL", name, detail);
  fixLines(fix);
}

int Checks::finish() const {
  out_ << '\n';
  if (failed_ == 0) {
    out_ << "All " << total_ << " checks passed";
    if (warned_ != 0) out_ << " (" << warned_ << " with a warning: see WARN above)";
    out_ << ".\n";
    return 0;
  }
  out_ << failed_ << " of " << total_ << " checks failed.\n";
  return 1;
}

void Checks::row(const char* status, const std::string& name, const std::string& detail) {
  ++total_;
  std::string s = status;
  // Pads to six columns: OK gets four spaces, WARN and FAIL two. The subtraction is unsigned, so a
  // status must have at most six characters.
  s.append(6 - s.size(), ' ');
  std::string n = name;
  // "secured" gets seven spaces to reach 14; a longer name stays whole and the single space after
  // it still parts it from the detail.
  if (n.size() < kNameWidth) n.append(kNameWidth - n.size(), ' ');
  out_ << "  " << s << n << ' ' << detail << '\n';
}

void Checks::fixLines(const std::string& fix) {
  std::istringstream lines(fix);
  std::string line;
  bool first = true;
  // An empty fix yields no line at all, so nothing is printed; of several lines the first gets
  // "fix: " and the others five spaces, which keeps the text aligned.
  while (std::getline(lines, line)) {
    out_ << "        " << (first ? "fix: " : "     ") << line << '\n';
    first = false;
  }
}

std::string errorText(const platform::Error& e) {
  return hex32(e.number()) + " \"" + platform::toUtf8(e.description()) + "\" (source \"" +
         platform::toUtf8(e.source()) + "\")";
}

std::string sameSettingsFix(const ClientSide& client) {
  return "give every component one settings file: " + client.oneFile;
}

void checkSecured(Checks& c, const platform::ObjectRef& o) {
  const bool secure = platform::call(o, u"IsSecure", CallKind::PropertyGet).toBoolean();
  c.ok("secured", secure ? "IsSecure True: it asks for the bind handshake"
                         : "IsSecure False: it asks for no bind");
}

void checkPeer(Checks& c, const platform::ObjectRef& data, const ClientSide& client) {
  try {
    checkSecured(c, data);
    const security::ScopedSettings scoped(client.settings);
    const security::SecurityRef security = platform::make<security::ComponentSecurity>();
    // With null settings and bindNeedsSettings true, the component is not asked and the row fails;
    // with it false, bindComponent decides.
    const bool mayBind = client.settings != nullptr || !client.bindNeedsSettings;
    if (mayBind && security->bindComponent(data, true)) {
      c.ok("binds", "a client's bind (BindInit, BindReply, IsBound) succeeds with these settings");
    } else {
      failBind(c, client);
    }
  } catch (const platform::Error& e) {
    c.fail("binds", errorText(e), sameSettingsFix(client));
  }
}

void checkPool(Checks& c, const platform::ObjectRef& pool, const ClientSide& client) {
  // Stands outside the try so that the client's settings stay in place for checkAdds too, not only
  // for the bind.
  const security::ScopedSettings scoped(client.settings);
  try {
    checkSecured(c, pool);
    const security::SecurityRef security = platform::make<security::ComponentSecurity>();
    platform::call(pool, u"BindInit", CallKind::Method, {Variant::object(security)});
    if ((client.settings == nullptr && client.bindNeedsSettings) ||
        !platform::call(pool, u"IsBound", CallKind::PropertyGet).toBoolean()) {
      failBind(c, client);
      return;
    }
    c.ok("binds", "BindInit with " + client.client + ": IsBound True");
  } catch (const platform::Error& e) {
    c.fail("binds", errorText(e), sameSettingsFix(client));
    return;
  }
  // The pool's own use of the peer, which it creates by ProgID: what a caller's
  // Add meets.
  checkAdds(c, pool, client);
}

}  // namespace kp::tools
