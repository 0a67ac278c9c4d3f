// The pool without a data-access peer: its locked and bound states, BindInit,
// keys that Add refuses, lookups of absent keys, Clear of an empty pool, and the
// member table reached by name and by dispatch id.
#include "pool/pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "platform/latebound.h"
#include "pool_support.h"
#include "support/fake_object.h"

namespace kp::pool {
namespace {

using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;
using test::boundPool;
using test::callByName;
using test::clientObject;
using test::expectError;
using test::expectPlatformError;
using test::newPool;
using test::raised;

struct GatedCall {
  const char16_t* name;
  std::vector<Variant> args;
};

// Every gated operation but Remove, called late bound as an outside caller does.
const std::vector<GatedCall>& gatedCalls() {
  static const std::vector<GatedCall> calls{
      {u"Add", {Variant::fromLong(7)}},
      {u"Add", {Variant::fromLong(0)}},  // the gate comes before the key check
      {u"Object", {Variant::fromLong(7)}},
      {u"Object", {Variant::fromLong(7), Variant::boolean(true)}},
      {u"CheckIn", {Variant::fromLong(7)}},
      {u"CheckOut", {Variant::fromLong(7)}},
      {u"PooledObject", {Variant::fromLong(7)}},
      {u"Clear", {}},
  };
  return calls;
}

void expectLocked(const PoolRef& pool) {
  for (const auto& c : gatedCalls()) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    expectError(raised([&] { platform::call(ObjectRef(pool), c.name, CallKind::Method, c.args); }),
                security::errors::kLocked);
  }
  EXPECT_FALSE(pool->remove(7));
  EXPECT_FALSE(callByName(ObjectRef(pool), u"Remove", {Variant::fromLong(7)}).toBoolean());
  EXPECT_FALSE(pool->isBound());
  EXPECT_TRUE(pool->isSecure());
}

TEST(LockedPool, NewPoolRefusesEveryGatedOperation) {
  const PoolRef pool = newPool();
  expectLocked(pool);
  // The typed path raises the same error.
  expectError(raised([&] { pool->add(7); }), security::errors::kLocked);
  expectError(raised([&] { pool->clear(); }), security::errors::kLocked);
  EXPECT_EQ(pool->count(), 0u);
}

TEST(BindInit, ARealClientObjectBindsThePool) {
  const PoolRef pool = newPool();
  callByName(ObjectRef(pool), u"BindInit", {clientObject()});
  EXPECT_TRUE(pool->isBound());
  EXPECT_TRUE(pool->isSecure());
  EXPECT_TRUE(pool->object(7).isNothing());  // the gate lets it through
}

TEST(BindInit, AnythingButAnAnsweringObjectLeavesThePoolLocked) {
  struct Case {
    const char* name;
    std::vector<Variant> args;
  };
  const Case cases[] = {
      {"no argument", {}},
      {"missing marker", {Variant::missing()}},
      {"text", {Variant::text(u"hello")}},
      {"number", {Variant::fromLong(42)}},
      {"empty", {Variant()}},
      {"null", {Variant::null()}},
      {"Nothing", {Variant::object(nullptr)}},
      {"the pool itself", {}},  // filled in below: an object without BindReply
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PoolRef pool = newPool();
    std::vector<Variant> args = c.args;
    if (std::string_view(c.name) == "the pool itself") args = {Variant::object(newPool())};
    platform::call(ObjectRef(pool), u"BindInit", CallKind::Method, args);
    expectLocked(pool);
  }
}

TEST(BindInit, AFailedBindAfterAGoodOneLocksThePoolAgain) {
  const PoolRef pool = boundPool();
  pool->bindInit(Variant::text(u"not an object"));
  expectLocked(pool);
  pool->bindInit(clientObject());
  EXPECT_TRUE(pool->isBound());
}

TEST(BoundPool, AddRefusesKeysThatAreNotPositive) {
  const PoolRef pool = boundPool();
  for (const int32_t key : {0, -1, -7, INT_MIN}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(pool->add(key).isNothing());
    const Variant v = callByName(ObjectRef(pool), u"add", {Variant::fromLong(key)});
    ASSERT_TRUE(v.isObject());
    EXPECT_TRUE(v.objectValue().isNothing());
    EXPECT_EQ(pool->count(), 0u);
  }
}

TEST(BoundPool, AbsentKeys) {
  const PoolRef pool = boundPool();
  for (const int32_t key : {7, 0, -7, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(pool->object(key).isNothing());
    EXPECT_TRUE(
        callByName(ObjectRef(pool), u"Object", {Variant::fromLong(key), Variant::boolean(true)})
            .objectValue()
            .isNothing());
    expectPlatformError(raised([&] { pool->checkOut(key); }),
                        platform::errc::kInvalidProcedureCall);
    expectPlatformError(raised([&] { pool->checkIn(key); }), platform::errc::kInvalidProcedureCall);
    expectPlatformError(raised([&] { pool->pooledObject(key); }),
                        platform::errc::kInvalidProcedureCall);
    // The same error reaches a late-bound caller unchanged.
    expectPlatformError(
        raised([&] { callByName(ObjectRef(pool), u"CheckOut", {Variant::fromLong(key)}); }),
        platform::errc::kInvalidProcedureCall);
    EXPECT_FALSE(pool->remove(key));
  }
}

TEST(BoundPool, ClearOfAnEmptyPoolIsQuiet) {
  const PoolRef pool = boundPool();
  pool->clear();
  callByName(ObjectRef(pool), u"Clear");
  EXPECT_EQ(pool->count(), 0u);
  EXPECT_TRUE(pool->isBound());
}

TEST(LateBound, NamesMatchWithoutRegardToCase) {
  const PoolRef pool = boundPool();
  for (const char16_t* name : {u"IsBound", u"isbound", u"ISBOUND", u"iSbOuNd"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    EXPECT_TRUE(callByName(ObjectRef(pool), name).toBoolean());
  }
  expectPlatformError(
      raised([&] { callByName(ObjectRef(pool), u"checkout", {Variant::fromLong(3)}); }),
      platform::errc::kInvalidProcedureCall);
  expectPlatformError(raised([&] { callByName(ObjectRef(pool), u"ReleaseAll"); }),
                      platform::errc::kMemberNotFound);
  expectPlatformError(raised([&] { callByName(ObjectRef(pool), u"CheckAccess"); }),
                      platform::errc::kMemberNotFound);
}

TEST(LateBound, DispatchIdsReachTheirMembers) {
  const PoolRef pool = newPool();
  struct Case {
    platform::DispId id;
    Variant expected;
  };
  const Case cases[] = {
      {idl::Pool::ClassName.id, Variant::text(u"KpPoolManager.Pool")},
      {idl::Pool::ClassID.id, Variant::fromLong(351)},
      {idl::Pool::IsSecure.id, Variant::boolean(true)},
      {idl::Pool::IsBound.id, Variant::boolean(false)},
      {idl::Pool::Remove.id, Variant::boolean(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Variant key = Variant::fromLong(1);
    const std::span<const Variant> args(&key, c.id == idl::Pool::Remove.id ? 1 : 0);
    Variant result;
    platform::ErrorInfo error;
    ASSERT_TRUE(pool->invoke(c.id, CallKind::PropertyGet, args, result, error));
    EXPECT_TRUE(result == c.expected);
  }
  Variant result;
  platform::ErrorInfo error;
  EXPECT_FALSE(pool->invoke(idl::Pool::CheckOut.id, CallKind::PropertyGet, {}, result, error));
  EXPECT_EQ(error.number, platform::errc::kWrongArgumentCount);
  EXPECT_FALSE(pool->invoke(0x12345, CallKind::Method, {}, result, error));
  EXPECT_EQ(error.number, platform::errc::kMemberNotFound);
}

TEST(LateBound, KeysArriveAsAnyValueConvertibleToALong) {
  const PoolRef pool = boundPool();
  // By-reference Longs come from script clients as text, doubles or integers.
  for (const Variant& key :
       {Variant::text(u"0"), Variant::fromDouble(-2.5), Variant::integer(-1)}) {
    EXPECT_TRUE(callByName(ObjectRef(pool), u"Add", {key}).objectValue().isNothing());
  }
  expectPlatformError(
      raised([&] { callByName(ObjectRef(pool), u"Add", {Variant::text(u"seven")}); }),
      platform::errc::kTypeMismatch);
  expectPlatformError(
      raised([&] { callByName(ObjectRef(pool), u"Add", {Variant::fromDouble(3e10)}); }),
      platform::errc::kOverflow);
}

TEST(Lifetime, PoolsReleaseEverythingTheyMade) {
  const int32_t before = platform::liveObjects();
  {
    const PoolRef locked = newPool();
    const PoolRef bound = boundPool();
    EXPECT_GT(platform::liveObjects(), before);
  }
  EXPECT_EQ(platform::liveObjects(), before);
}

// A client that lets go of the only reference to the pool while it answers.
class DroppingClient final : public platform::Dispatchable<DroppingClient> {
 public:
  static std::span<const platform::Member<DroppingClient>> members() {
    static constexpr platform::Member<DroppingClient> kMembers[] = {
        {u"BindReply", 1, CallKind::Method, false,
         [](DroppingClient& d, std::span<const Variant> a) {
           d.pool.reset();
           return d.client->bindReply(a[0]);
         }},
    };
    return kMembers;
  }
  PoolRef pool;
  security::SecurityRef client = platform::make<security::ComponentSecurity>();
};

TEST(Lifetime, APoolLetGoOfDuringBindInitLivesUntilBindInitEnds) {
  const int32_t before = platform::liveObjects();
  {
    auto dropper = platform::make<DroppingClient>();
    dropper->pool = newPool();
    Pool* const raw = dropper->pool.get();
    // The typed path, with no reference of the caller's own: the pool must keep
    // itself alive through the handshake.
    raw->bindInit(Variant::object(dropper));
    EXPECT_TRUE(dropper->pool.isNothing());
  }
  EXPECT_EQ(platform::liveObjects(), before);
}

// Late bound, the caller's own reference may be the one that goes: a key given as an
// object is read through its default member, which here lets go of the pool. The
// call still runs on a live pool (ASan sees any use after its end), and the pool
// ends with it.
TEST(Lifetime, APoolLetGoOfWhileAnObjectKeyIsReadLivesUntilTheCallEnds) {
  const int32_t before = platform::liveObjects();
  for (const char16_t* member : {u"Object", u"PooledObject", u"CheckOut", u"Remove"}) {
    SCOPED_TRACE(platform::toUtf8(member));
    ObjectRef pool(boundPool());
    auto key = kp::test::makeFake();
    key->onDefault([&](std::span<const Variant>) {
      pool.reset();
      return Variant::fromLong(1);
    });
    try {
      platform::call(pool, platform::TextView(member), CallKind::Method,
                     {Variant::object(ObjectRef(key))});
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.number(), platform::errc::kInvalidProcedureCall) << "key 1 is not in the pool";
    }
    EXPECT_TRUE(pool.isNothing());
  }
  EXPECT_EQ(platform::liveObjects(), before);
}

// An object answers only the thread that made it, as an object reached without
// marshalling from another apartment does; nothing of it runs on the other thread.
TEST(Threads, ACallFromAnotherThreadIsRefusedAndChangesNothing) {
  const PoolRef mine = boundPool();
  const ObjectRef asObject(mine);
  platform::ErrorInfo refused;
  bool ownAnswered = false;
  std::thread other([&] {
    // BindInit without an argument would lock the pool again, had it run.
    refused = raised([&] { callByName(asObject, u"BindInit"); });
    raised([&] { callByName(asObject, u"IsBound"); });
    // A pool made on this thread is this thread's to call.
    const ObjectRef own(newPool());
    ownAnswered = callByName(own, u"IsBound").toBoolean() == false;
  });
  other.join();
  expectPlatformError(refused, platform::errc::kWrongThread);
  EXPECT_EQ(refused.number, static_cast<int32_t>(0x8001010Eu));
  EXPECT_TRUE(ownAnswered);
  EXPECT_TRUE(callByName(asObject, u"IsBound").toBoolean());
}

}  // namespace
}  // namespace kp::pool
