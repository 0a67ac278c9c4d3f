// The in-process server entry points: the class factory serves only the library's
// own classes, DllCanUnloadNow follows live objects and locks, and members are
// reached by name in any letter case and by dispatch id.
#include "platform/host/server.h"

#include <gtest/gtest.h>

#include "data.h"
#include "platform/creation.h"
#include "platform/host/loader.h"
#include "platform/latebound.h"
#include "support/host/registry_fixture.h"

namespace kp::platform::host {
namespace {

// Calls getClassObject with an out pointer that already holds a non-null junk value, so a failing
// call that leaves it alone cannot pass for one that cleared it. The returned owner takes over the
// reference handed out, and the unload test relies on reset() of that owner letting the factory
// go.
ObjectRef classObject(const EntryPoints& e, const char* clsid, int32_t& rc) {
  Object* raw = reinterpret_cast<Object*>(0x1);  // must be cleared on failure
  rc = e.getClassObject(clsid, &raw);
  return ObjectRef::adopt(raw);
}

TEST(Server, ClassFactoryServesOnlyTheLibrarysClasses) {
  const EntryPoints e = loadLibrary(test::dataServicesLibrary());
  struct Case {
    const char* clsid;
    int32_t rc;
  };
  // The first two rows are one class id in upper and lower case, so matching must ignore case. The
  // fourth is the class's name instead of its braced id and is refused like an unknown class.
  const Case cases[] = {
      {"{D0DF0FF8-4A18-4433-9953-D55E62BC701C}", kOk},
      {"{d0df0ff8-4a18-4433-9953-d55e62bc701c}", kOk},
      {"{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}", kClassNotAvailable},  // a fault peer's
      {"KpDataServices.Data", kClassNotAvailable},
      {"", kClassNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    int32_t rc = 0;
    const ObjectRef factory = classObject(e, c.clsid, rc);
    EXPECT_EQ(rc, c.rc);
    // The owner must be non-empty exactly when the code is kOk. As the raw pointer started at 0x1,
    // an empty owner here proves the call cleared it.
    EXPECT_EQ(static_cast<bool>(factory), c.rc == kOk);
    if (factory) {
      const ObjectRef made = call(factory, u"CreateInstance", CallKind::Method).toObject();
      EXPECT_EQ(call(made, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
    }
  }
  Object* out = nullptr;
  // Either null argument gives kInvalidArgument, even when the other one is good; a null id is
  // told apart from the empty id, which is kClassNotAvailable.
  EXPECT_EQ(e.getClassObject(nullptr, &out), kInvalidArgument);
  EXPECT_EQ(e.getClassObject("{D0DF0FF8-4A18-4433-9953-D55E62BC701C}", nullptr), kInvalidArgument);
}

TEST(Server, CanUnloadNowFollowsObjectsAndLocks) {
  const EntryPoints e = loadLibrary(test::dataServicesLibrary());
  ASSERT_NE(e.canUnloadNow, nullptr);
  // The library must start with nothing counted, otherwise the kFalse results below would say
  // nothing about the factory, the object or the lock.
  ASSERT_EQ(e.canUnloadNow(), kOk);
  int32_t rc = 0;
  ObjectRef factory = classObject(e, peers::Data::kClsid.data(), rc);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(e.canUnloadNow(), kFalse) << "a factory is alive";

  ObjectRef made = callById(factory, kDispCreateInstance, CallKind::Method).toObject();
  // The lock is taken through this factory but must outlast it: after the next line only the
  // object and the lock keep the library in use.
  call(factory, u"LockServer", CallKind::Method, {Variant::boolean(true)});
  factory.reset();
  EXPECT_EQ(e.canUnloadNow(), kFalse) << "an object and a lock";
  made.reset();
  EXPECT_EQ(e.canUnloadNow(), kFalse) << "a lock";

  factory = classObject(e, peers::Data::kClsid.data(), rc);
  // Unlocking through a second factory undoes the lock taken through the first, so the lock count
  // belongs to the library and not to one factory object.
  call(factory, u"lockserver", CallKind::Method, {Variant::boolean(false)});
  // An object handed out stays counted after its factory has gone.
  made = call(factory, u"CreateInstance", CallKind::Method).toObject();
  factory.reset();
  EXPECT_EQ(e.canUnloadNow(), kFalse) << "an object";
  made.reset();
  EXPECT_EQ(e.canUnloadNow(), kOk);
}

TEST(Server, FreeUnusedLibrariesKeepsALibraryInUse) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  ObjectRef peer = createObject(test::kDataProgId);
  (void)freeUnusedLibraries();
  // Still loaded and working: the object's code is still there.
  EXPECT_EQ(call(peer, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  // The last reference has to go first; while the peer lived, its library had to stay loaded.
  peer.reset();
  EXPECT_GE(freeUnusedLibraries(), 1);
  // Loads again on the next creation.
  EXPECT_TRUE(createObject(test::kDataProgId));
}

TEST(Server, MembersAnswerInAnyLetterCaseAndByDispatchId) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const ObjectRef peer = createObject(test::kDataProgId);
  struct Case {
    std::u16string_view name;
    Variant expected;
  };
  const Case cases[] = {
      {u"issecure", Variant::boolean(true)},
      {u"ISBOUND", Variant::boolean(false)},
      {u"className", Variant::text(u"KpDataServices.Data")},
      {u"CLASSID", Variant::fromLong(peers::Data::kClassId)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.name));
    EXPECT_EQ(call(peer, c.name, CallKind::PropertyGet), c.expected);
    DispId id = -1;
    // Asserted, because the id found here is used on the next line. Calling by name and calling by
    // that id must give equal values.
    ASSERT_TRUE(peer->memberId(c.name, id));
    EXPECT_EQ(callById(peer, id, CallKind::PropertyGet), c.expected);
  }
  // The default member is ClassName.
  EXPECT_EQ(callById(peer, kDefaultMember, CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  try {
    (void)call(peer, u"NoSuchMember", CallKind::Method);
    // Reached only if the call returns; a non-fatal failure throws nothing by default, so the
    // handler below sees only the call's own error.
    ADD_FAILURE() << "a missing member answered";
  } catch (const Error& err) {
    EXPECT_EQ(err.number(), errc::kMemberNotFound);
  }
}

}  // namespace
}  // namespace kp::platform::host
