// The pool with data-access peers created by ProgID: the real peer and the fault
// peers registered under "KpDataServices.Data", through the core's typed calls on
// Linux. Covers the start-up failure the typed Add raises, the bind's security
// objects, same-object identity, entries made late and through growth, unknown
// keys, Remove closing the real peer's source, a locked pool, what termination
// leaves alone, and a caller letting go during Add.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/fault_peers/fault_peers.h"
#include "platform/latebound.h"
#include "pool/pool.h"
#include "pool/pool_support.h"
#include "support/fake_object.h"
#include "support/host/registry_fixture.h"

namespace kp::pool {
namespace {

using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;
using test::boundPool;
using test::callByName;
using test::expectError;
using test::expectPlatformError;
using test::raised;
using Fault = kp::test::faults::Fault;

constexpr char kBound[] = "IsSecure,BindInit,IsBound";

class PoolWithPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_ = kp::test::faultJournal();
    callByName(journal_, u"Clear");
  }
  void TearDown() override {
    pool_.reset();
    EXPECT_EQ(platform::liveObjects(), liveBefore_) << "objects of the pool left alive";
    EXPECT_EQ(alive(), 0) << "fault peers left alive";
  }

  // Adds under key with the fault peer registered for it.
  ObjectRef addWith(Fault fault, int32_t key) {
    kp::test::registerFaultPeer(fault);
    return pool_->add(key);
  }
  std::string logOf(const ObjectRef& peer) {
    return platform::toUtf8(callByName(peer, u"CallLog").toText());
  }
  std::string log(int32_t i) {
    return platform::toUtf8(callByName(journal_, u"Log", {Variant::fromLong(i)}).toText());
  }
  int32_t made() { return callByName(journal_, u"Count").toLong(); }
  int32_t alive() { return callByName(journal_, u"Alive").toLong(); }

  kp::test::ScopedRegistry registry_;
  ObjectRef journal_;
  const int32_t liveBefore_ = platform::liveObjects();
  PoolRef pool_ = boundPool();
};

// peer_test.cpp raises the same through a late-bound Add on both bindings.
TEST_F(PoolWithPeers, TheTypedAddRaisesTheStartUpFailureWhenNoPeerCanBeCreated) {
  struct Case {
    const char* name;
    void (*setUp)();
  };
  const Case cases[] = {
      {"ProgID not registered", [] {}},
      {"library missing",
       [] {
         kp::test::registerClassAs("KpDataServices.Data", "{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}",
                                   "/nonexistent/libKpFaultPeers.so");
       }},
      {"class not served by its library",
       [] {
         kp::test::registerClassAs("KpDataServices.Data", "{00000000-0000-0000-0000-000000000001}",
                                   kp::test::faultPeersLibrary());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const kp::test::ScopedRegistry fresh;
    c.setUp();
    const auto e = raised([&] { pool_->add(7); });
    expectError(e, -2147220332, u"KpPoolManager dll: StartService ",
                u"A component failed to start. Please locate and register KpDataServices.dll");
    EXPECT_EQ(pool_->count(), 0u);
    EXPECT_TRUE(pool_->isBound());
  }
}

TEST_F(PoolWithPeers, APeerCallingBackDuringTheBindMeetsTheAddsOwnSecurityObject) {
  const ObjectRef peer = addWith(Fault::CallsBack, 3);
  ASSERT_TRUE(peer);
  const std::string callbacks = platform::toUtf8(callByName(peer, u"CallbackLog").toText());
  EXPECT_NE(callbacks.find("ClassName=KpPoolManager.ComponentSecurity"), std::string::npos)
      << callbacks;
  EXPECT_NE(callbacks.find("ClassID=48"), std::string::npos) << callbacks;
  // The pool's own security object is not the one handed out: the pool stays bound.
  EXPECT_TRUE(pool_->isBound());
}

TEST_F(PoolWithPeers, ASecurityObjectKeptByThePeerOutlivesTheAddAndThePool) {
  const ObjectRef peer = addWith(Fault::KeepsSecurity, 4);
  ASSERT_TRUE(peer);
  const ObjectRef held = callByName(peer, u"Security").objectValue();
  ASSERT_TRUE(held);
  EXPECT_EQ(callByName(held, u"ClassName").toText(), u"KpPoolManager.ComponentSecurity");
  pool_.reset();
  EXPECT_EQ(callByName(held, u"ClassID").toLong(), 48);
  EXPECT_EQ(logOf(peer), kBound);  // termination asked it nothing
}

TEST_F(PoolWithPeers, EveryReturnedObjectIsTheSameObject) {
  const ObjectRef added = addWith(Fault::Good, 7);
  ASSERT_TRUE(added);
  const EntryRef entry = pool_->pooledObject(7);
  EXPECT_EQ(entry->sequenceKey(), 7);
  EXPECT_TRUE(entry->available());
  EXPECT_TRUE(entry->isInstantiated());
  const ObjectRef asCaller(pool_);
  const ObjectRef lateEntry =
      callByName(asCaller, u"PooledObject", {Variant::fromLong(7)}).objectValue();
  EXPECT_EQ(lateEntry, ObjectRef(entry));
  EXPECT_EQ(callByName(lateEntry, u"SequenceKey").toLong(), 7);
  EXPECT_TRUE(callByName(lateEntry, u"Available").toBoolean());
  EXPECT_TRUE(callByName(lateEntry, u"IsInstantiated").toBoolean());
  const ObjectRef views[] = {
      entry->object(),
      callByName(lateEntry, u"Object").objectValue(),
      pool_->object(7),
      callByName(asCaller, u"Object", {Variant::fromLong(7)}).objectValue(),
      callByName(asCaller, u"object", {Variant::fromLong(7), Variant::boolean(false)})
          .objectValue(),
      pool_->checkOut(7),
  };
  for (const ObjectRef& v : views) EXPECT_EQ(v, added);
  EXPECT_EQ(made(), 1) << "no copy was made";
}

TEST_F(PoolWithPeers, AnEntryAskedForLateCarriesItsStateAndStaysTheOneReturned) {
  const ObjectRef first = addWith(Fault::Good, 1);
  const ObjectRef second = addWith(Fault::Good, 2);
  // Lent out before anyone asked for its entry.
  ASSERT_EQ(pool_->checkOut(2), second);
  const EntryRef entry = pool_->pooledObject(2);
  EXPECT_EQ(entry->sequenceKey(), 2);
  EXPECT_FALSE(entry->available());
  EXPECT_EQ(entry->object(), second);
  EXPECT_EQ(pool_->pooledObject(2), entry);
  EXPECT_EQ(callByName(ObjectRef(pool_), u"PooledObject", {Variant::fromLong(2)}).objectValue(),
            ObjectRef(entry));
  // From then on the pool's state is the entry's.
  EXPECT_TRUE(pool_->checkOut(2).isNothing());
  pool_->checkIn(2);
  EXPECT_TRUE(entry->available());
  EXPECT_EQ(pool_->checkOut(2), second);
  EXPECT_FALSE(entry->available());
  EXPECT_EQ(pool_->object(2), second);
  // The other entry is untouched, and free.
  EXPECT_TRUE(pool_->pooledObject(1)->available());
  EXPECT_EQ(pool_->pooledObject(1)->object(), first);
  EXPECT_EQ(made(), 2) << "no copy was made";
}

TEST_F(PoolWithPeers, EntriesKeepTheirStateAndIdentityAsThePoolGrowsAndShrinks) {
  kp::test::registerFaultPeer(Fault::Good);
  std::vector<ObjectRef> added(1);  // by key, from 1
  const auto fill = [&](int32_t upTo) {
    for (auto k = static_cast<int32_t>(added.size()); k <= upTo; ++k)
      added.push_back(pool_->add(k));
  };
  fill(8);
  ASSERT_TRUE(pool_->checkOut(3));
  ASSERT_TRUE(pool_->checkOut(5));
  const EntryRef outEntry = pool_->pooledObject(5);
  const EntryRef freeEntry = pool_->pooledObject(6);
  const auto expectKept = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(pool_->checkOut(3).isNothing()) << "still lent out";
    pool_->checkIn(3);
    EXPECT_EQ(pool_->checkOut(3), added[3]);
    EXPECT_EQ(pool_->pooledObject(5), outEntry);
    EXPECT_FALSE(outEntry->available());
    EXPECT_TRUE(pool_->checkOut(5).isNothing());
    EXPECT_EQ(pool_->pooledObject(6), freeEntry);
    EXPECT_TRUE(freeEntry->available());
    for (int32_t k = 1; k <= 8; ++k)
      EXPECT_EQ(pool_->object(k), added[static_cast<std::size_t>(k)]);
  };
  // Filing hundreds more grows the table several times over.
  fill(600);
  expectKept("grown");
  // Removals shift the entries behind them back.
  for (int32_t k = 9; k <= 600; k += 2) EXPECT_TRUE(pool_->remove(k));
  for (int32_t k = 10; k <= 600; k += 2)
    EXPECT_EQ(pool_->object(k), added[static_cast<std::size_t>(k)]);
  expectKept("shrunk");
  EXPECT_EQ(pool_->count(), 8u + 296u);
}

TEST_F(PoolWithPeers, KeysNeverFiledFindNothingInAPoolWithEntries) {
  std::vector<ObjectRef> peers;
  for (int32_t k = 1; k <= 3; ++k) peers.push_back(addWith(Fault::Good, k));
  const ObjectRef asCaller(pool_);
  for (const int32_t key : {0, -1, INT32_MIN, 4}) {
    SCOPED_TRACE(key);
    const Variant k = Variant::fromLong(key);
    EXPECT_TRUE(pool_->object(key).isNothing());
    for (const char16_t* member : {u"CheckIn", u"CheckOut", u"PooledObject"}) {
      expectPlatformError(raised([&] { callByName(asCaller, member, {k}); }),
                          platform::errc::kInvalidProcedureCall);
    }
    EXPECT_FALSE(pool_->remove(key));
  }
  EXPECT_EQ(pool_->count(), 3u);
  pool_->clear();
  for (const ObjectRef& peer : peers)
    EXPECT_EQ(logOf(peer), std::string(kBound) + ",IsConnected,CloseSource");
  EXPECT_EQ(pool_->count(), 0u);
}

TEST_F(PoolWithPeers, RemoveOfTheRealPeerClosesItsDataSource) {
  const kp::test::ScopedDataSource source;
  kp::test::registerDataServices();
  const ObjectRef data = pool_->add(9);
  ASSERT_TRUE(data);
  EXPECT_EQ(callByName(data, u"ClassName").toText(), u"KpDataServices.Data");
  EXPECT_TRUE(callByName(data, u"IsBound").toBoolean());
  EXPECT_TRUE(callByName(data, u"IsConnected").toBoolean());
  EXPECT_TRUE(pool_->remove(9));
  EXPECT_FALSE(callByName(data, u"IsConnected").toBoolean());
  EXPECT_FALSE(pool_->remove(9));
}

TEST_F(PoolWithPeers, ClearOnALockedPoolRaisesAndTouchesNothing) {
  const ObjectRef peer = addWith(Fault::Good, 7);
  pool_->bindInit(Variant());  // fails: locks the pool again
  expectError(raised([&] { callByName(ObjectRef(pool_), u"Clear"); }), security::errors::kLocked);
  EXPECT_FALSE(pool_->remove(7));
  EXPECT_EQ(logOf(peer), kBound);
  EXPECT_EQ(pool_->count(), 1u);
  // A later bind opens it again with the entry still there.
  pool_->bindInit(test::clientObject());
  EXPECT_EQ(pool_->object(7), peer);
}

TEST_F(PoolWithPeers, TerminationClosesNothingAndReleasesWhatNoCallerHolds) {
  addWith(Fault::Good, 1);
  addWith(Fault::Good, 2);
  const EntryRef kept = pool_->pooledObject(2);
  pool_->checkOut(2);
  EXPECT_EQ(alive(), 2);
  pool_.reset();
  EXPECT_EQ(log(1), kBound);
  EXPECT_EQ(log(2), kBound);
  // The entry a caller holds outlives its pool, with its object.
  EXPECT_EQ(alive(), 1);
  EXPECT_EQ(kept->sequenceKey(), 2);
  EXPECT_FALSE(kept->available());
  EXPECT_TRUE(kept->isInstantiated());
  EXPECT_EQ(callByName(kept->object(), u"ClassName").toText(), u"KpFaultPeers.Good");
}

TEST_F(PoolWithPeers, AFailedBindInitKeepsTheEntriesBehindTheGate) {
  const ObjectRef peer = addWith(Fault::Good, 7);
  callByName(ObjectRef(pool_), u"BindInit", {Variant::text(u"no object")});
  EXPECT_FALSE(pool_->isBound());
  expectError(raised([&] { pool_->object(7); }), security::errors::kLocked);
  expectError(raised([&] { pool_->checkOut(7); }), security::errors::kLocked);
  EXPECT_FALSE(pool_->remove(7));
  EXPECT_EQ(pool_->count(), 1u);
  EXPECT_EQ(logOf(peer), kBound);
  pool_->bindInit(test::clientObject());
  EXPECT_EQ(pool_->checkOut(7), peer);
}

TEST_F(PoolWithPeers, AddSurvivesItsCallerLettingGoOfThePoolDuringTheBind) {
  // The peer calls back to the test in the middle of its BindInit, and the test
  // drops what was its only reference to the pool: Add must finish on a live pool,
  // file the entry, and the pool must end once Add has returned.
  kp::test::registerFaultPeer(Fault::CallsHook);
  struct Case {
    const char* name;
    ObjectRef (*add)(Pool& pool);
  };
  const Case kCases[] = {
      {"typed", [](Pool& p) { return p.add(7); }},
      {"late bound, as an outside caller holding no extra reference",
       [](Pool& p) {
         platform::DispId id = 0;
         EXPECT_TRUE(p.memberId(u"add", id));
         const Variant key[] = {Variant::fromLong(7)};
         Variant result;
         platform::ErrorInfo error;
         EXPECT_TRUE(p.invoke(id, CallKind::Method, key, result, error));
         return result.toObject();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t live = platform::liveObjects();
    PoolRef held = boundPool();
    Pool* raw = held.get();
    auto hook = kp::test::makeFake();
    bool calledBack = false;
    hook->on("OnBind", [&](std::span<const Variant>) {
      calledBack = true;
      EXPECT_EQ(raw->count(), 0u);
      held.reset();
      return Variant();
    });
    callByName(journal_, u"Hook", {Variant::object(hook)});
    ObjectRef added = c.add(*raw);
    callByName(journal_, u"Hook", {Variant::object(nullptr)});
    EXPECT_TRUE(calledBack);
    EXPECT_TRUE(added) << "the bind went through and the object was handed back";
    EXPECT_FALSE(held);
    // The pool, its security object and its one entry have ended; the caller
    // still holds the peer.
    EXPECT_EQ(platform::liveObjects(), live);
    EXPECT_EQ(alive(), 1);
  }
}

}  // namespace
}  // namespace kp::pool
