// The pool with fault peers created by ProgID, on either binding (the fixture of
// peer_fixture.h gives the binding's side), called late bound as a caller calls
// it: the bind outcomes that decide whether Add files the entry.
#include <gtest/gtest.h>

#include <string>

#include "platform/latebound.h"
#include "pool/peer_fixture.h"

namespace kp::pool {
namespace {

using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;
using test::faults::Fault;

constexpr char kBound[] = "IsSecure,BindInit,IsBound";

class PoolPeerBindTest : public test::PoolPeerFixture {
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
};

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
    SCOPED_TRACE(std::string(test::faults::faultClass(c.fault).name));
    ++key;
    peerAs(c.fault);
    const ObjectRef got = run(pool(), u"Add", {Variant::fromLong(key)}).objectValue();
    EXPECT_EQ(textOf(get(journal(), u"Last")), c.log);
    EXPECT_EQ(got.isNothing(), !c.filed);
    if (c.filed) ++filedSoFar;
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

}  // namespace
}  // namespace kp::pool
