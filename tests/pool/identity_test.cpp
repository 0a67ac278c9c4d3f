// The identity properties of Pool and PooledObject: answered in every state,
// ClassName the default member, ClassDescription through the object's own
// ClassName, and the version from the build's version fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/app_info.h"
#include "platform/latebound.h"
#include "pool/pool.h"
#include "pool/pooled_object.h"
#include "pool_support.h"

namespace kp::pool {
namespace {

using platform::CallKind;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;
using test::callByName;
using test::newPool;

// className serves four checks: the object's ClassName, its ClassDescription, and its default
// member read both as a plain value and by id.
struct IdentityCase {
  const char* name;
  ObjectRef object;
  const char16_t* className;
  int32_t classId;
};

std::vector<IdentityCase> identityCases() {
  // Each call builds fresh objects, and the ObjectRef in each case keeps its object alive while
  // the test loops over the vector.
  return {
      {"locked pool", ObjectRef(newPool()), u"KpPoolManager.Pool", 351},
      {"bound pool", ObjectRef(test::boundPool()), u"KpPoolManager.Pool", 351},
      {"new entry", ObjectRef(platform::make<PooledObject>()), u"KpPoolManager.PooledObject", 352},
  };
}

// Built from the same fields the build sets, so a version bump needs no edit here: major 1, minor
// 2, revision 3 give "1.2.3".
Text expectedVersion() {
  const auto v = platform::kVersion;
  return platform::longToText(v.major) + u"." + platform::longToText(v.minor) + u"." +
         platform::longToText(v.revision);
}

TEST(Identity, AnsweredInEveryStateWithoutTheGate) {
  for (const auto& c : identityCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callByName(c.object, u"ClassName").toText(), c.className);
    EXPECT_EQ(callByName(c.object, u"ClassDescription").toText(), c.className);
    // Spelled in lower case on purpose of the lookup: the member table lists "ClassID", so this
    // passes only if names match without regard to case.
    EXPECT_EQ(callByName(c.object, u"classid").toLong(), c.classId);
    const Text version = callByName(c.object, u"ClassVersion").toText();
    EXPECT_EQ(version, expectedVersion());
    // The shape is checked apart from expectedVersion(), which uses the same longToText: a number
    // formatted with a leading space would match there and fail here.
    EXPECT_EQ(std::count(version.begin(), version.end(), u'.'), 2);
    EXPECT_EQ(version.find(u' '), Text::npos);
    // Read as a plain value, an object yields its default member.
    EXPECT_EQ(Variant::object(c.object).toText(), c.className);
    EXPECT_EQ(
        platform::callById(c.object, platform::kDefaultMember, CallKind::PropertyGet).toText(),
        c.className);
  }
}

TEST(Identity, TypedMethodsAgreeWithTheMemberTable) {
  const PoolRef pool = newPool();
  EXPECT_EQ(pool->className(), u"KpPoolManager.Pool");
  EXPECT_EQ(pool->classDescription(), pool->className());
  EXPECT_EQ(pool->classVersion(), expectedVersion());
  EXPECT_EQ(pool->classId(), 351);
  const EntryRef entry = platform::make<PooledObject>();
  EXPECT_EQ(entry->className(), u"KpPoolManager.PooledObject");
  EXPECT_EQ(entry->classDescription(), entry->className());
  EXPECT_EQ(entry->classVersion(), expectedVersion());
  EXPECT_EQ(entry->classId(), 352);
}

TEST(Identity, IdentityMembersAreHiddenAndFirst) {
  // A failed ASSERT_GE returns from this lambda only, so the other class is still checked; it also
  // keeps members[0] below in range.
  const auto check = [](auto members) {
    ASSERT_GE(members.size(), 4u);
    const char16_t* names[] = {u"ClassName", u"ClassVersion", u"ClassDescription", u"ClassID"};
    for (std::size_t i = 0; i < members.size(); ++i) {
      SCOPED_TRACE(platform::toUtf8(members[i].name));
      // Checked both ways: index 3 must be hidden and index 4, where there is one, must not be.
      EXPECT_EQ(members[i].hidden, i < 4);
      if (i < 4) {
        EXPECT_EQ(members[i].name, names[i]);
      }
    }
    EXPECT_EQ(members[0].id, platform::kDefaultMember);
  };
  check(Pool::members());
  check(PooledObject::members());
}

}  // namespace
}  // namespace kp::pool
