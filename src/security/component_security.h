// ComponentSecurity: the secured and bound state of one component instance, the
// access gate, the outbound bind, both ciphers and both sides of the handshake.
// Peers reach only its five public members, late bound by name.
#pragma once

#include <cstdint>
#include <span>

#include "kp/component_security_idl.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/identity.h"
#include "platform/variant.h"
#include "security/inline_text.h"

namespace kp::security {

class ComponentSecurity final : public platform::Dispatchable<ComponentSecurity>,
                                public platform::Identity<ComponentSecurity> {
 public:
  // The published names, ids and number come from ComponentSecurity.idl
  // (kp/component_security_idl.h).
  static constexpr platform::TextView kQualifiedName = idl::kQualifiedNameComponentSecurity;
  static constexpr int32_t kClassId = idl::eInterfaceID_ComponentSecurity;

  static std::span<const platform::Member<ComponentSecurity>> members();

  // Made only through platform::make, which hands out the first reference.
  ComponentSecurity() = default;

  // The client side of the handshake: decrypts a challenge, answers with the
  // encrypted counter and a filler, or an empty variant. Raises nothing.
  platform::Variant bindReply(const platform::Variant& challenge) const;

  // Internal operations, for the component's own code.
  // The bound flag; raises the locked error when secured, not bound and !bSilent.
  // Inline: every pool operation passes this gate.
  bool verifyAccess(bool bSilent) const {
    if (!bSilent && !m_bBound && m_bSecure) raiseLocked();
    return m_bBound;
  }
  void unbind() noexcept;
  // Binds this component as a client to another; in silent mode raises nothing.
  bool bindComponent(const platform::ObjectRef& component, bool bSilent);
  bool secure() const noexcept { return m_bSecure; }
  void setSecure(bool value) noexcept;
  // The server side of the handshake; leaves the bound flag as its outcome.
  void handleBindInit(const platform::Variant& v);
  bool isBound() const noexcept { return m_bBound; }

  // The ciphers under the settings in force; encrypt/decrypt raise their errors,
  // the byte variants never raise.
  platform::Text encrypt(platform::TextView plain) const;
  platform::Text decrypt(platform::TextView cipher) const;
  // Into a buffer of the caller's, for a plain text read where it is made.
  void decrypt(platform::TextView cipher, InlineText& plain) const;
  platform::Text encryptBytes(platform::TextView plain) const noexcept;
  platform::Text decryptBytes(platform::TextView cipher) const noexcept;

 private:
  [[noreturn]] static void raiseLocked();

  bool m_bBound = false;
  bool m_bSecure = false;
};

using SecurityRef = platform::Ref<ComponentSecurity>;

}  // namespace kp::security
