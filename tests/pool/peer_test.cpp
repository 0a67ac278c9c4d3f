// The pool with fault peers created by ProgID, on either binding (the fixture of
// peer_fixture.h gives the binding's side), called late bound as a caller calls
// it: the start-up failure when no peer can be created, the bind outcomes that
// decide whether Add files the entry, Remove asking IsConnected, closing a
// connected source and always taking the entry out, Clear treating each entry as
// Remove does, the duplicate key, and the states CheckOut and CheckIn move an
// entry between.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/latebound.h"
#include "pool/peer_fixture.h"
#include "pool/pool_support.h"
#include "security/errors.h"

namespace kp::pool {
namespace {

using kp::test::faults::Fault;
using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;
using pool::test::expectError;
using pool::test::expectPlatformError;
using pool::test::raised;

constexpr char kBound[] = "IsSecure,BindInit,IsBound";

class PoolPeerBindTest : public kp::test::PoolPeerFixture {
 protected:
  static Variant get(const ObjectRef& o, std::u16string_view name,
                     std::initializer_list<Variant> args = {}) {
    return platform::call(o, name, CallKind::PropertyGet, args);
  }
  static Variant run(const ObjectRef& o, std::u16string_view name,
                     std::initializer_list<Variant> args = {}) {
    return platform::call(o, name, CallKind::Method, args);
  }
  static std::string textOf(const Variant& v) { return platform::toUtf8(v.toText()); }
  int32_t alive() const { return get(journal(), u"Alive").toLong(); }
  int32_t sourcesClosed() const { return get(journal(), u"Closes").toLong(); }
  ObjectRef addWith(Fault fault, int32_t key) {
    peerAs(fault);
    return run(pool(), u"Add", {Variant::fromLong(key)}).objectValue();
  }
  std::string logOf(const ObjectRef& peer) const { return textOf(get(peer, u"CallLog")); }
  int32_t made() const { return get(journal(), u"Count").toLong(); }
  // Where the binding counts the pool's entries, that there are n.
  void expectEntries(std::size_t n) const {
    if (const auto count = entries()) {
      EXPECT_EQ(*count, n);
    }
  }
};

TEST_F(PoolPeerBindTest, AddRaisesTheStartUpFailureWhenNoPeerCanBeCreated) {
  const std::vector<std::string> cases = noPeerCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    noPeer(i);
    const auto e = raised([&] { run(pool(), u"Add", {Variant::fromLong(7)}); });
    expectError(e, -2147220332, u"KpPoolManager dll: StartService ",
                u"A component failed to start. Please locate and register KpDataServices.dll");
    EXPECT_EQ(e.number, security::startupFailure().number());
    // The pool is unchanged.
    expectEntries(0);
    EXPECT_TRUE(get(pool(), u"Object", {Variant::fromLong(7)}).objectValue().isNothing());
    EXPECT_TRUE(get(pool(), u"IsBound").toBoolean());
  }
  // With a peer to create again, the same pool adds.
  EXPECT_TRUE(addWith(Fault::Good, 7));
}

TEST_F(PoolPeerBindTest, BindOutcomesDecideWhetherTheEntryIsFiled) {
  struct Case {
    Fault fault;
    bool filed;
    const char* log;  // what the pool asked the peer during Add
  };
  // On Windows the bind's faults cross two COM boundaries: the peer's error number
  // must come back to the pool as raised, positive or negative.
  const Case cases[] = {
      {Fault::Good, true, kBound},
      {Fault::BindRefused, false, kBound},
      {Fault::BindInitPositiveError, false, "IsSecure,BindInit"},
      {Fault::BindInitNegativeError, true, kBound},
      {Fault::NotSecured, true, "IsSecure"},
      {Fault::CallsBack, true, kBound},
      {Fault::DropsSecurity, true, kBound},
      {Fault::KeepsSecurity, true, kBound},
  };
  run(journal(), u"Clear");
  const int32_t closedBefore = get(journal(), u"Closes").toLong();
  int32_t key = 0;
  int32_t filedSoFar = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kp::test::faults::faultClass(c.fault).name));
    ++key;
    peerAs(c.fault);
    const ObjectRef got = run(pool(), u"Add", {Variant::fromLong(key)}).objectValue();
    EXPECT_EQ(textOf(get(journal(), u"Last")), c.log);
    EXPECT_EQ(got.isNothing(), !c.filed);
    if (c.filed) ++filedSoFar;
    expectEntries(static_cast<std::size_t>(filedSoFar));
    // Every peer alive is a filed entry's: a refused one was released at once.
    EXPECT_EQ(alive(), filedSoFar);
    const ObjectRef filed = get(pool(), u"Object", {Variant::fromLong(key)}).objectValue();
    if (c.filed) {
      EXPECT_TRUE(sameObject(filed, got));
      EXPECT_EQ(textOf(get(got, u"CallLog")), c.log);
      // The very object the peer made, as its own library hands it out.
      EXPECT_TRUE(sameObject(get(got, u"Self").objectValue(), got));
    } else {
      // Refused: nothing filed under the key, and the peer not closed.
      EXPECT_TRUE(filed.isNothing());
    }
  }
  EXPECT_EQ(get(journal(), u"Closes").toLong(), closedBefore) << "a bind closed a source";
  for (int32_t k = 1; k <= key; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(get(pool(), u"Object", {Variant::fromLong(k)}).objectValue().isNothing(),
              !cases[k - 1].filed);
  }
}

TEST_F(PoolPeerBindTest, RemoveClosesAConnectedSourceAndAlwaysTakesTheEntryOut) {
  struct Case {
    Fault fault;
    bool answer;
    int32_t closes;
    const char* afterBind;  // what Remove asked the peer
  };
  const Case cases[] = {
      {Fault::Good, true, 1, ",IsConnected,CloseSource"},
      {Fault::IsConnectedFalse, true, 0, ",IsConnected"},
      {Fault::IsConnectedNull, true, 0, ",IsConnected"},
      {Fault::IsConnectedRaises, false, 0, ",IsConnected"},
      {Fault::CloseSourceRaises, false, 0, ",IsConnected,CloseSource"},
  };
  int32_t key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kp::test::faults::faultClass(c.fault).name));
    ++key;
    const Variant k = Variant::fromLong(key);
    const int32_t closedBefore = sourcesClosed();
    peerAs(c.fault);
    const ObjectRef peer = run(pool(), u"Add", {k}).objectValue();
    ASSERT_TRUE(peer);
    const ObjectRef held = get(pool(), u"PooledObject", {k}).objectValue();
    ASSERT_TRUE(held);
    EXPECT_EQ(run(pool(), u"Remove", {k}).toBoolean(), c.answer);
    const std::string log = std::string(kBound) + c.afterBind;
    EXPECT_EQ(textOf(get(peer, u"CallLog")), log);
    EXPECT_EQ(get(peer, u"Closes").toLong(), c.closes);
    EXPECT_EQ(sourcesClosed(), closedBefore + c.closes);
    expectEntries(0);
    EXPECT_TRUE(get(pool(), u"Object", {k}).objectValue().isNothing())
        << "the entry stayed in the pool";
    expectPlatformError(raised([&] { (void)get(pool(), u"PooledObject", {k}); }),
                        platform::errc::kInvalidProcedureCall);
    // A second Remove finds nothing and asks the peer nothing.
    EXPECT_FALSE(run(pool(), u"Remove", {k}).toBoolean()) << "a second Remove found the entry";
    EXPECT_EQ(textOf(get(peer, u"CallLog")), log);
    // The entry a caller still holds keeps its key, availability and object.
    EXPECT_EQ(get(held, u"SequenceKey").toLong(), key);
    EXPECT_TRUE(get(held, u"Available").toBoolean());
    EXPECT_TRUE(get(held, u"IsInstantiated").toBoolean());
    EXPECT_TRUE(sameObject(get(held, u"Object").objectValue(), peer));
  }
}

TEST_F(PoolPeerBindTest, AddOfAPresentKeyRaisesTheDuplicateKeyErrorAndCreatesNothing) {
  run(journal(), u"Clear");
  const ObjectRef first = addWith(Fault::Good, 7);
  ASSERT_TRUE(first);
  ASSERT_TRUE(get(pool(), u"CheckOut", {Variant::fromLong(7)}).objectValue());
  const auto e = raised([&] { run(pool(), u"Add", {Variant::fromLong(7)}); });
  expectError(e, 457, u"KpPoolManager",
              u"This key is already associated with an element of this collection");
  EXPECT_EQ(made(), 1) << "a second peer was created";
  expectEntries(1);
  const ObjectRef entry = get(pool(), u"PooledObject", {Variant::fromLong(7)}).objectValue();
  EXPECT_TRUE(sameObject(get(entry, u"Object").objectValue(), first));
  EXPECT_FALSE(get(entry, u"Available").toBoolean()) << "the existing entry changed";
  EXPECT_EQ(logOf(first), kBound);
  // Another key still works.
  EXPECT_TRUE(addWith(Fault::Good, 8));
}

TEST_F(PoolPeerBindTest, ClearClosesEachEntryAsRemoveDoesAndEmptiesThePool) {
  const Fault faults[] = {Fault::Good,
                          Fault::IsConnectedRaises,
                          Fault::IsConnectedFalse,
                          Fault::CloseSourceRaises,
                          Fault::IsConnectedNull,
                          Fault::Good};
  std::vector<ObjectRef> peers;
  int32_t key = 10;
  for (const Fault f : faults) peers.push_back(addWith(f, key++));
  const ObjectRef held = get(pool(), u"PooledObject", {Variant::fromLong(10)}).objectValue();
  run(pool(), u"Clear");
  const char* expected[] = {",IsConnected,CloseSource", ",IsConnected", ",IsConnected",
                            ",IsConnected,CloseSource", ",IsConnected", ",IsConnected,CloseSource"};
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(logOf(peers[i]), std::string(kBound) + expected[i]);
  }
  expectEntries(0);
  EXPECT_TRUE(get(pool(), u"Object", {Variant::fromLong(10)}).objectValue().isNothing());
  EXPECT_TRUE(get(held, u"IsInstantiated").toBoolean());
  peers.clear();
  run(pool(), u"Clear");  // an empty pool clears quietly
}

TEST_F(PoolPeerBindTest, CheckOutAndCheckInMoveTheEntryBetweenItsStates) {
  peerAs(Fault::Good);
  const Variant key = Variant::fromLong(7);
  const ObjectRef added = run(pool(), u"Add", {key}).objectValue();
  const ObjectRef entry = get(pool(), u"PooledObject", {key}).objectValue();
  struct Step {
    const char* what;
    const char16_t* member;
    std::vector<Variant> args;
    bool returnsObject;  // the object, or Nothing
    bool availableAfter;
  };
  const Step steps[] = {
      {"check out", u"CheckOut", {key}, true, false},
      {"second check out", u"CheckOut", {key}, false, false},
      {"Object with bCheckOut true", u"Object", {key, Variant::boolean(true)}, true, false},
      {"check in", u"CheckIn", {key}, false, true},
      {"check in again", u"CheckIn", {key}, false, true},
      {"Object with bCheckOut true", u"Object", {key, Variant::boolean(true)}, true, true},
      {"Object without bCheckOut", u"Object", {key}, true, true},
      {"check out after check in", u"CheckOut", {key}, true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const Variant r = platform::call(pool(), s.member, CallKind::Method, s.args);
    if (s.returnsObject) {
      EXPECT_TRUE(sameObject(r.objectValue(), added));
    } else {
      EXPECT_TRUE(r.isEmpty() || r.objectValue().isNothing());
    }
    EXPECT_EQ(get(entry, u"Available").toBoolean(), s.availableAfter);
  }
}

}  // namespace
}  // namespace kp::pool
