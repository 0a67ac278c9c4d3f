// ComponentSecurity: the secured and bound flags, the access gate, the outbound
// bind, identity, and the bridge from the ciphers to the settings in force.
#include "security/component_security.h"

#include <array>
#include <span>

#include "platform/identity.h"
#include "platform/latebound.h"
#include "security/byte_cipher.h"
#include "security/errors.h"
#include "security/settings.h"
#include "security/text_cipher.h"

namespace kp::security {

using platform::CallKind;
using platform::Member;
using platform::Text;
using platform::TextView;
using platform::Variant;

namespace {

constexpr auto kMembers = platform::withIdentity<idl::ComponentSecurity>(std::array{
    platform::row<&ComponentSecurity::bindReply>(idl::ComponentSecurity::BindReply),
});

// A late-bound read of a Boolean member; false when the call or the conversion fails.
bool tryReadBoolean(const platform::ObjectRef& o, TextView name, bool& value) {
  try {
    value = platform::call(o, name, CallKind::PropertyGet).toBoolean();
    return true;
  } catch (const platform::Error&) {
    return false;
  }
}

}  // namespace

std::span<const Member<ComponentSecurity>> ComponentSecurity::members() {
  return kMembers;
}

void ComponentSecurity::raiseLocked() {
  throw lockedError();
}

void ComponentSecurity::unbind() noexcept {
  if (m_bSecure) m_bBound = false;
}

void ComponentSecurity::setSecure(bool value) noexcept {
  m_bSecure = value;
  m_bBound = false;
}

bool ComponentSecurity::bindComponent(const platform::ObjectRef& component, bool bSilent) {
  // The other component calls BindReply on this object during its BindInit and
  // may let go of the reference it was handed; stay alive until the bind ends.
  const SecurityRef self(this);
  bool bound = false;
  bool result = false;
  if (component) {
    bool secured = false;
    if (!tryReadBoolean(component, u"IsSecure", secured) || !secured) {
      result = true;
    } else {
      int32_t failure = 0;
      try {
        // Lent to the call as it stands: a list of arguments would hold a copy.
        const Variant me = Variant::object(platform::ObjectRef(self));
        platform::call(component, u"BindInit", CallKind::Method, std::span<const Variant>(&me, 1));
      } catch (const platform::Error& e) {
        failure = e.number();
      }
      // The platform's own errors (positive) end the bind; a component's own
      // error (from the object-error base) does not.
      if (failure <= 0 && tryReadBoolean(component, u"IsBound", bound)) result = bound;
    }
  }
  if (bSilent) return result;
  // Strict mode trusts only a secured component that reported itself bound.
  if (!result || !bound) throw authorizationError();
  return true;
}

Text ComponentSecurity::encrypt(TextView plain) const {
  const SecuritySettings* s = activeSettings();
  if (s == nullptr) throw encryptionError();
  return security::encrypt(*s, plain);
}

Text ComponentSecurity::decrypt(TextView cipher) const {
  const SecuritySettings* s = activeSettings();
  if (s == nullptr) throw decryptionError();
  return security::decrypt(*s, cipher);
}

void ComponentSecurity::decrypt(TextView cipher, InlineText& plain) const {
  const SecuritySettings* s = activeSettings();
  if (s == nullptr) throw decryptionError();
  security::decrypt(*s, cipher, plain);
}

Text ComponentSecurity::encryptBytes(TextView plain) const noexcept {
  const SecuritySettings* s = activeSettings();
  return s == nullptr ? Text() : security::encryptBytes(*s, plain);
}

Text ComponentSecurity::decryptBytes(TextView cipher) const noexcept {
  const SecuritySettings* s = activeSettings();
  return s == nullptr ? Text() : security::decryptBytes(*s, cipher);
}

}  // namespace kp::security
