// The security object's state, access gate, identity and outbound bind, the last
// against test doubles with chosen member sets.
#include "security/component_security.h"

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "platform/latebound.h"
#include "security/errors.h"
#include "support/fake_object.h"

namespace kp::security {
namespace {

using platform::CallKind;
using platform::Variant;
using test::answer;
using test::makeFake;
using test::raise;

void expectError(const std::function<void()>& f, const ErrorRow& row) {
  try {
    f();
    ADD_FAILURE() << "no error raised";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.number(), errorNumber(row.code));
    EXPECT_EQ(e.source(), row.source);
    EXPECT_EQ(e.description(), row.description);
  }
}

// Binds `server` through the full handshake with a second security object.
void bindThroughHandshake(ComponentSecurity& server) {
  auto client = platform::make<ComponentSecurity>();
  server.handleBindInit(Variant::object(client));
  ASSERT_TRUE(server.isBound());
}

// Key material stays inside: no member hands out the joined keys, nor the length
// check that would go with them, from outside the object.
template <class T>
concept HasTextKey = requires(const T& t) {
  t.textKey();
};
template <class T>
concept HasByteKey = requires(const T& t) {
  t.byteKey();
};
template <class T>
concept HasThirteenChars = requires(platform::TextView v) {
  T::isThirteenChars(v);
};

TEST(ComponentSecurity, KeyBuildersAreNotReachableFromOutside) {
  EXPECT_FALSE(HasTextKey<ComponentSecurity>);
  EXPECT_FALSE(HasByteKey<ComponentSecurity>);
  EXPECT_FALSE(HasThirteenChars<ComponentSecurity>);
  // Nor by name through the dispatch interface.
  auto s = platform::make<ComponentSecurity>();
  for (const char16_t* name : {u"TextKey", u"ByteKey", u"IsThirteenChars"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    EXPECT_THROW(platform::call(platform::ObjectRef(s), name, CallKind::Method), platform::Error);
  }
}

TEST(ErrorTable, NumbersAreTheObjectErrorBasePlusTheirCodes) {
  EXPECT_EQ(lockedError().number(), -2147210003);
  EXPECT_EQ(authorizationError().number(), -2147210002);
  EXPECT_EQ(decryptionError().number(), -2147211499);
  EXPECT_EQ(encryptionError().number(), -2147211498);
  EXPECT_EQ(startupFailure().number(), -2147220332);
  EXPECT_EQ(startupFailure().source(), u"KpPoolManager dll: StartService ");
  EXPECT_EQ(startupFailure().description(),
            u"A component failed to start. Please locate and register KpDataServices.dll");
}

TEST(Gate, FollowsTheSecuredAndBoundFlags) {
  struct Case {
    const char* name;
    bool secure;
    bool bind;
    bool silent;
    bool raises;
    bool answer;
  };
  constexpr Case kCases[] = {
      {"new object, strict", false, false, false, false, false},
      {"new object, silent", false, false, true, false, false},
      {"locked, strict", true, false, false, true, false},
      {"locked, silent", true, false, true, false, false},
      {"bound, strict", true, true, false, false, true},
      {"bound, silent", true, true, true, false, true},
      {"not secured but bound, strict", false, true, false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto s = platform::make<ComponentSecurity>();
    s->setSecure(c.secure);
    if (c.bind) bindThroughHandshake(*s);
    if (c.raises) {
      expectError([&] { s->verifyAccess(c.silent); }, errors::kLocked);
    } else {
      EXPECT_EQ(s->verifyAccess(c.silent), c.answer);
    }
    // The gate never changes the state.
    EXPECT_EQ(s->secure(), c.secure);
    EXPECT_EQ(s->isBound(), c.bind);
  }
}

TEST(Gate, WritingSecureClearsTheBoundFlag) {
  auto s = platform::make<ComponentSecurity>();
  s->setSecure(true);
  bindThroughHandshake(*s);
  EXPECT_TRUE(s->verifyAccess(false));
  s->setSecure(true);
  expectError([&] { s->verifyAccess(false); }, errors::kLocked);
  bindThroughHandshake(*s);
  s->setSecure(false);
  EXPECT_FALSE(s->verifyAccess(false));
}

TEST(Gate, UnbindClosesOnlyASecuredGate) {
  auto secured = platform::make<ComponentSecurity>();
  secured->setSecure(true);
  bindThroughHandshake(*secured);
  secured->unbind();
  expectError([&] { secured->verifyAccess(false); }, errors::kLocked);

  auto open = platform::make<ComponentSecurity>();
  bindThroughHandshake(*open);
  open->unbind();
  EXPECT_TRUE(open->verifyAccess(false));
}

TEST(Identity, AnsweredByNameInEveryState) {
  auto s = platform::make<ComponentSecurity>();
  s->setSecure(true);  // locked: identity is not gated
  const platform::ObjectRef o(s);
  EXPECT_EQ(platform::call(o, u"ClassName", CallKind::PropertyGet).toText(),
            u"KpPoolManager.ComponentSecurity");
  EXPECT_EQ(platform::call(o, u"classdescription", CallKind::PropertyGet).toText(),
            u"KpPoolManager.ComponentSecurity");
  EXPECT_EQ(platform::call(o, u"CLASSID", CallKind::PropertyGet).toLong(), 48);
  EXPECT_EQ(platform::call(o, u"ClassVersion", CallKind::PropertyGet).toText(),
            platform::classVersionText());
  // Read as a plain value, the object yields its ClassName.
  EXPECT_EQ(Variant::object(o).toText(), u"KpPoolManager.ComponentSecurity");
  // Only the five public members are reachable late bound.
  for (const char16_t* internal : {u"VerifyAccess", u"Encrypt", u"Secure", u"HandleBindInit"}) {
    platform::DispId id = 0;
    EXPECT_FALSE(o->memberId(internal, id));
  }
}

// One row of the outbound bind's outcome table, against a double whose members
// are given as functions; an empty function leaves the member out.
struct BindCase {
  const char* name;
  test::FakeObject::Fn isSecure;
  test::FakeObject::Fn bindInit;
  test::FakeObject::Fn isBound;
  bool silentResult;
  const char* calls;  // the members the bind reached, in order
};

TEST(BindComponent, FollowsItsOutcomeTable) {
  const auto yes = answer(Variant::boolean(true));
  const auto no = answer(Variant::boolean(false));
  const auto nothing = answer(Variant());
  const BindCase kCases[] = {
      {"no IsSecure member", {}, nothing, yes, true, ""},
      {"IsSecure false", no, nothing, yes, true, "IsSecure"},
      {"IsSecure raises", raise(5), nothing, yes, true, "IsSecure"},
      {"IsSecure not a Boolean", answer(Variant::text(u"maybe")), nothing, yes, true, "IsSecure"},
      {"secured, no BindInit", yes, {}, yes, false, "IsSecure"},
      {"BindInit raises a positive number", yes, raise(438), yes, false, "IsSecure,BindInit"},
      {"BindInit raises a negative number, IsBound true", yes,
       raise(platform::kObjectErrorBase + 77), yes, true, "IsSecure,BindInit,IsBound"},
      {"BindInit raises a negative number, IsBound false", yes,
       raise(platform::kObjectErrorBase + 77), no, false, "IsSecure,BindInit,IsBound"},
      {"IsBound false", yes, nothing, no, false, "IsSecure,BindInit,IsBound"},
      {"IsBound raises", yes, nothing, raise(-5), false, "IsSecure,BindInit,IsBound"},
      {"no IsBound member", yes, nothing, {}, false, "IsSecure,BindInit"},
      {"IsBound true", yes, nothing, yes, true, "IsSecure,BindInit,IsBound"},
  };
  for (const BindCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool silent : {true, false}) {
      auto fake = makeFake();
      if (c.isSecure) fake->on("IsSecure", c.isSecure);
      if (c.bindInit) fake->on("BindInit", c.bindInit);
      if (c.isBound) fake->on("IsBound", c.isBound);
      auto s = platform::make<ComponentSecurity>();
      const platform::ObjectRef other(fake);
      // Strict mode trusts only a secured component that reported itself bound.
      const bool strictPasses = c.silentResult && std::string(c.calls).ends_with("IsBound");
      if (silent) {
        EXPECT_EQ(s->bindComponent(other, true), c.silentResult);
      } else if (strictPasses) {
        EXPECT_TRUE(s->bindComponent(other, false));
      } else {
        expectError([&] { s->bindComponent(other, false); }, errors::kAuthorization);
      }
      EXPECT_EQ(fake->callList(), c.calls);
      EXPECT_FALSE(s->secure());
      EXPECT_FALSE(s->isBound());
    }
  }
}

TEST(BindComponent, NullReference) {
  auto s = platform::make<ComponentSecurity>();
  EXPECT_FALSE(s->bindComponent(nullptr, true));
  expectError([&] { s->bindComponent(nullptr, false); }, errors::kAuthorization);
}

TEST(BindComponent, HandsItselfToBindInit) {
  auto fake = makeFake();
  fake->on("IsSecure", answer(Variant::boolean(true)))
      .on("BindInit", answer(Variant()))
      .on("IsBound", answer(Variant::boolean(true)));
  auto s = platform::make<ComponentSecurity>();
  ASSERT_TRUE(s->bindComponent(platform::ObjectRef(fake), true));
  const auto& args = fake->lastArgs("BindInit");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(args[0].objectValue() == platform::ObjectRef(s));
}

TEST(BindComponent, BindsToAnotherSecurityObjectThroughTheHandshake) {
  // A peer whose BindInit runs the server side of the handshake on its own
  // security object, as a secured component does.
  auto server = platform::make<ComponentSecurity>();
  server->setSecure(true);
  auto peer = makeFake();
  peer->on("IsSecure", answer(Variant::boolean(true)))
      .on("BindInit",
          [&](std::span<const Variant> args) {
            server->handleBindInit(args[0]);
            return Variant();
          })
      .on("IsBound",
          [&](std::span<const Variant>) { return Variant::boolean(server->verifyAccess(true)); });
  auto client = platform::make<ComponentSecurity>();
  EXPECT_TRUE(client->bindComponent(platform::ObjectRef(peer), false));
  EXPECT_TRUE(server->verifyAccess(false));
}

TEST(BindComponent, SurvivesTheCallerDroppingTheLastReference) {
  // During BindInit the caller's only reference goes; the bind must finish on a
  // live object, and the object must die once it has.
  const int32_t before = platform::liveObjects();
  auto holder = platform::make<ComponentSecurity>();
  ComponentSecurity* raw = holder.get();
  bool alive = false;
  auto peer = makeFake();
  peer->on("IsSecure", answer(Variant::boolean(true)))
      .on("BindInit",
          [&](std::span<const Variant>) {
            holder.reset();
            return Variant();
          })
      .on("IsBound", [&](std::span<const Variant>) {
        alive = platform::liveObjects() == before + 1;
        return Variant::boolean(true);
      });
  EXPECT_TRUE(raw->bindComponent(platform::ObjectRef(peer), true));
  EXPECT_TRUE(alive);
  peer.reset();  // the double kept the arguments of its last calls
  EXPECT_EQ(platform::liveObjects(), before);
}

}  // namespace
}  // namespace kp::security
