// A pool entry on its own: its state on creation, the setters the pool uses, and
// the same wrapped object on every read.
#include "pool/pooled_object.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/latebound.h"
#include "pool/pool.h"
#include "pool_support.h"

namespace kp::pool {
namespace {

using platform::ObjectRef;
using platform::Variant;
using test::callByName;

// A fresh entry is unavailable, so it cannot pass for one ready to lend before the pool has filled
// it in.
TEST(PooledObject, NewEntryHoldsNothing) {
  const EntryRef entry = platform::make<PooledObject>();
  const ObjectRef o(entry);
  EXPECT_EQ(callByName(o, u"SequenceKey").toLong(), 0);
  EXPECT_FALSE(callByName(o, u"Available").toBoolean());
  EXPECT_FALSE(callByName(o, u"IsInstantiated").toBoolean());
  // The result is an object value holding Nothing, not Empty, so a late-bound caller can test it
  // as an object.
  const Variant object = callByName(o, u"Object");
  ASSERT_TRUE(object.isObject());
  EXPECT_TRUE(object.objectValue().isNothing());
}

TEST(PooledObject, SettersStoreTheirValuesUnchanged) {
  const EntryRef entry = platform::make<PooledObject>();
  // The setter stores zero and negative keys too; refusing them is left to the pool's Add.
  for (const int32_t key : {7, 0, -5, INT32_MIN, INT32_MAX}) {
    entry->setSequenceKey(key);
    EXPECT_EQ(callByName(ObjectRef(entry), u"SequenceKey").toLong(), key);
  }
  entry->setAvailable(true);
  EXPECT_EQ(callByName(ObjectRef(entry), u"Available"), Variant::boolean(true));
  entry->setAvailable(false);
  EXPECT_EQ(callByName(ObjectRef(entry), u"Available"), Variant::boolean(false));
}

TEST(PooledObject, ObjectIsTheSameObjectOnEveryReadAndIsReleasedWhenReplaced) {
  const int32_t before = platform::liveObjects();
  {
    const EntryRef entry = platform::make<PooledObject>();
    {
      // The inner scope ends this reference, so that afterwards the entry alone holds the object.
      const ObjectRef wrapped(platform::make<PooledObject>());  // any counted object
      entry->setObject(wrapped);
      EXPECT_TRUE(entry->isInstantiated());
      EXPECT_EQ(callByName(ObjectRef(entry), u"Object").objectValue(), wrapped);
      EXPECT_EQ(callByName(ObjectRef(entry), u"Object").objectValue(), wrapped);
      EXPECT_EQ(entry->object(), wrapped);
    }
    // Two objects above the start: the entry and the one it wraps. Setting null below releases the
    // second and leaves one.
    EXPECT_EQ(platform::liveObjects(), before + 2);  // the entry keeps its object alive
    entry->setObject(nullptr);
    EXPECT_FALSE(entry->isInstantiated());
    EXPECT_EQ(platform::liveObjects(), before + 1);
    // Gives the entry a new object that nothing else holds, so the final count covers release by
    // the entry's end as well as by replacement.
    entry->setObject(ObjectRef(platform::make<PooledObject>()));
  }
  // The entry's end releases its object.
  EXPECT_EQ(platform::liveObjects(), before);
}

TEST(PooledObject, OnlyThePublishedMembersAreReachable) {
  const ObjectRef o(platform::make<PooledObject>());
  // The setters exist for C++ callers; by name they are unknown members, so a late-bound client
  // cannot alter an entry.
  for (const char16_t* name : {u"SetAvailable", u"SetSequenceKey", u"SetObject"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    test::expectPlatformError(test::raised([&] { callByName(o, name, {Variant::fromLong(1)}); }),
                              platform::errc::kMemberNotFound);
  }
  // Available can be read by name, but passing it a value fails on the argument count instead of
  // setting it.
  test::expectPlatformError(
      test::raised([&] { callByName(o, u"Available", {Variant::fromLong(1)}); }),
      platform::errc::kWrongArgumentCount);
}

}  // namespace
}  // namespace kp::pool
