// The fault peers that pool tests register under "KpDataServices.Data": each plays
// its fault against a real client-side bind, and reports exactly what it was asked.
#include "peers/fault_peers/fault_peers.h"

#include <gtest/gtest.h>

#include "platform/creation.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "support/host/registry_fixture.h"

namespace kp::test::faults {
namespace {

using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;

std::string textOf(const ObjectRef& o, std::u16string_view member) {
  return platform::toUtf8(platform::call(o, member, CallKind::PropertyGet).toText());
}

// After a bind: IsConnected, then CloseSource as the pool's Remove would.
std::string removeLike(const ObjectRef& peer) {
  // Null is ruled out before toBoolean, and CloseSource is called only on a true answer. An error
  // from either call comes back as its number in text, so a case can compare it with "ok".
  try {
    const Variant connected = platform::call(peer, u"IsConnected", CallKind::PropertyGet);
    if (!connected.isNull() && connected.toBoolean()) {
      platform::call(peer, u"CloseSource", CallKind::Method);
    }
    return "ok";
  } catch (const platform::Error& e) {
    return std::to_string(e.number());
  }
}

// Each case creates the peer through the registry, binds it with a client security object and
// compares the peer's own log after the bind and again after the removal.
TEST(FaultPeers, EachPlaysItsFault) {
  struct Case {
    Fault fault;
    bool bound;
    const char* bindLog;
    // Both removal and fullLog are compared only when bound is true, so the cases that do not bind
    // leave them empty.
    std::string removal;
    const char* fullLog;
  };
  const std::string isConnectedError = std::to_string(kIsConnectedError);
  const std::string closeSourceError = std::to_string(kCloseSourceError);
  // The two BindInit errors differ in how far the bind gets: the positive number ends it after
  // BindInit, while the negative one lets it go on to IsBound, which answers true. NotSecured
  // counts as bound after IsSecure alone. Null and false from IsConnected both end in "ok" without
  // a CloseSource entry.
  const Case cases[] = {
      {Fault::Good, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
      {Fault::IsConnectedRaises, true, "IsSecure,BindInit,IsBound", isConnectedError,
       "IsSecure,BindInit,IsBound,IsConnected"},
      {Fault::IsConnectedNull, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected"},
      {Fault::IsConnectedFalse, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected"},
      {Fault::CloseSourceRaises, true, "IsSecure,BindInit,IsBound", closeSourceError,
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
      {Fault::BindRefused, false, "IsSecure,BindInit,IsBound", "", ""},
      {Fault::BindInitPositiveError, false, "IsSecure,BindInit", "", ""},
      {Fault::BindInitNegativeError, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
      {Fault::NotSecured, true, "IsSecure", "ok", "IsSecure,IsConnected,CloseSource"},
      {Fault::CallsBack, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
      {Fault::DropsSecurity, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
      {Fault::KeepsSecurity, true, "IsSecure,BindInit,IsBound", "ok",
       "IsSecure,BindInit,IsBound,IsConnected,CloseSource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(faultClass(c.fault).name));
    // Made anew for each case and declared before the peer, so it is destroyed after the peer and
    // the client.
    const ScopedRegistry registry;
    registerFaultPeer(c.fault);
    const ObjectRef peer = platform::createObject(kDataProgId);
    const auto client = platform::make<security::ComponentSecurity>();
    EXPECT_EQ(client->bindComponent(peer, true), c.bound);
    EXPECT_EQ(textOf(peer, u"CallLog"), c.bindLog);
    if (c.bound) {
      EXPECT_EQ(removeLike(peer), c.removal);
      EXPECT_EQ(textOf(peer, u"CallLog"), c.fullLog);
    }
    EXPECT_EQ(textOf(peer, u"ClassName"), "KpFaultPeers." + std::string(faultClass(c.fault).name));
  }
}

TEST(FaultPeers, CallerReachesTheSecurityObjectDuringTheBind) {
  const ScopedRegistry registry;
  registerFaultPeer(Fault::CallsBack);
  const ObjectRef peer = platform::createObject(kDataProgId);
  const auto client = platform::make<security::ComponentSecurity>();
  ASSERT_TRUE(client->bindComponent(peer, true));
  // Traced through callBack: the first text gets a text answer, Null gets an empty one, then come
  // the four identity members, and text sent after the handshake is still answered with text.
  // ClassDescription is expected to equal the class name.
  EXPECT_EQ(textOf(peer, u"CallbackLog"),
            "BindReply:text,BindReply:empty,ClassName=" + platform::toUtf8(client->className()) +
                ",ClassVersion=" + platform::toUtf8(client->classVersion()) +
                ",ClassDescription=" + platform::toUtf8(client->className()) + ",ClassID=" +
                std::to_string(security::ComponentSecurity::kClassId) + ",BindReply:text");
}

TEST(FaultPeers, SecurityObjectLivesAsLongAsThePeerKeepsIt) {
  struct Case {
    Fault fault;
    bool kept;
  };
  for (const Case c : {Case{Fault::DropsSecurity, false}, Case{Fault::KeepsSecurity, true}}) {
    SCOPED_TRACE(std::string(faultClass(c.fault).name));
    const ScopedRegistry registry;
    registerFaultPeer(c.fault);
    const ObjectRef peer = platform::createObject(kDataProgId);
    // Kept only to compare addresses and never dereferenced, since under DropsSecurity the object
    // is gone once the inner block ends.
    const security::ComponentSecurity* watched = nullptr;
    {
      // The inner block ends the test's own reference, so afterwards only the peer can be keeping
      // the object alive.
      const auto client = platform::make<security::ComponentSecurity>();
      watched = client.get();
      ASSERT_TRUE(client->bindComponent(peer, true));
      // Two means the client reference here plus the peer's held_; one means the peer let go in
      // IsBound, during the bind.
      EXPECT_EQ(client->refCount(), c.kept ? 2 : 1);
    }
    const ObjectRef held = platform::call(peer, u"Security", CallKind::PropertyGet).toObject();
    EXPECT_EQ(held.get() == watched, c.kept);
    if (c.kept) {
      // A peer holding it may still call it.
      EXPECT_TRUE(
          platform::call(held, u"BindReply", CallKind::Method, {Variant::text(u"x")}).isText());
    }
  }
}

TEST(FaultPeers, JournalRecordsPeersNeverHandedOut) {
  const ScopedRegistry registry;
  // The journal must exist before the peer is created, or the peer would not be recorded. Clear
  // then removes logs left by earlier peers, since they belong to the library and not to this
  // object.
  const ObjectRef journal = faultJournal();
  platform::call(journal, u"Clear", CallKind::Method);
  registerFaultPeer(Fault::BindInitPositiveError);
  {
    const auto client = platform::make<security::ComponentSecurity>();
    // The peer exists only as a temporary in this expression, so it is released as soon as the
    // failed bind returns, much as a pool would discard it.
    EXPECT_FALSE(client->bindComponent(platform::createObject(kDataProgId), true));
  }
  // The peer is gone by now, yet its log can still be read because the journal shares the string.
  // With one entry, Last and Log(1) give the same text.
  EXPECT_EQ(platform::call(journal, u"Count", CallKind::PropertyGet).toLong(), 1);
  EXPECT_EQ(textOf(journal, u"Last"), "IsSecure,BindInit");
  EXPECT_EQ(platform::toUtf8(
                platform::call(journal, u"Log", CallKind::Method, {Variant::fromLong(1)}).toText()),
            "IsSecure,BindInit");
  // Clear does not reset this counter, so zero also requires that no peer from an earlier test in
  // this process is still alive.
  EXPECT_EQ(platform::call(journal, u"Alive", CallKind::PropertyGet).toLong(), 0);
}

}  // namespace
}  // namespace kp::test::faults
