// libKpPoolManager.so through its four entry points, as the host loader sees it:
// the class factory makes pools only, registration records what creation by
// ProgID needs and unregistration takes it away, and unloading waits for the
// library's objects and factory locks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "component/class_ids.h"
#include "kp/typelib_help.h"
#include "platform/app_info.h"
#include "platform/creation.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"
#include "pool/pool_support.h"
#include "support/host/registry_fixture.h"

#ifndef KP_POOL_LIBRARY
#error "KP_POOL_LIBRARY names libKpPoolManager.so"
#endif

namespace kp::component {
namespace {

namespace host = platform::host;
using platform::CallKind;
using platform::ObjectRef;
using platform::Variant;
using pool::test::callByName;
using pool::test::raised;

host::EntryPoints entryPoints() {
  return host::loadLibrary(KP_POOL_LIBRARY);
}

ObjectRef factoryFor(const std::string& clsid, int32_t& rc) {
  platform::Object* raw = nullptr;
  rc = entryPoints().getClassObject(clsid.c_str(), &raw);
  return ObjectRef::adopt(raw);
}

ObjectRef createdBy(const ObjectRef& factory) {
  return callByName(factory, u"CreateInstance").objectValue();
}

TEST(ComponentLibrary, TheClassFactoryMakesDistinctLockedPools) {
  for (const std::string& clsid :
       {std::string(kClsidPool), std::string("{93d8f799-5acd-4728-a3fa-fba094e6f636}")}) {
    SCOPED_TRACE(clsid);
    int32_t rc = -1;
    const ObjectRef factory = factoryFor(clsid, rc);
    ASSERT_EQ(rc, host::kOk);
    ASSERT_TRUE(factory);
    const ObjectRef a = createdBy(factory);
    const ObjectRef b = createdBy(factory);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    for (const ObjectRef& p : {a, b}) {
      EXPECT_EQ(callByName(p, u"ClassName").toText(), u"KpPoolManager.Pool");
      EXPECT_TRUE(callByName(p, u"IsSecure").toBoolean());
      EXPECT_FALSE(callByName(p, u"IsBound").toBoolean());
      pool::test::expectError(raised([&] { callByName(p, u"Add", {Variant::fromLong(7)}); }),
                              security::errors::kLocked);
      EXPECT_FALSE(callByName(p, u"Remove", {Variant::fromLong(7)}).toBoolean());
    }
  }
}

TEST(ComponentLibrary, NoOtherClassIsServed) {
  const std::string cases[] = {
      std::string(kClsidPooledObject),          std::string(kIidPool), std::string(kLibId),
      "{00000000-0000-0000-0000-000000000000}", "not a class id",      ""};
  for (const std::string& clsid : cases) {
    SCOPED_TRACE(clsid);
    int32_t rc = -1;
    EXPECT_FALSE(factoryFor(clsid, rc));
    EXPECT_EQ(rc, host::kClassNotAvailable);
  }
  EXPECT_EQ(entryPoints().getClassObject(std::string(kClsidPool).c_str(), nullptr),
            host::kInvalidArgument);
}

TEST(ComponentLibrary, UnloadingWaitsForObjectsAndLocks) {
  const auto canUnload = [] { return entryPoints().canUnloadNow(); };
  ASSERT_EQ(canUnload(), host::kOk);
  {
    int32_t rc = -1;
    const ObjectRef factory = factoryFor(std::string(kClsidPool), rc);
    EXPECT_EQ(canUnload(), host::kFalse);  // the factory is an object of the library
    ObjectRef made = createdBy(factory);
    callByName(factory, u"LockServer", {Variant::boolean(true)});
    EXPECT_EQ(canUnload(), host::kFalse);
    made.reset();
    EXPECT_EQ(canUnload(), host::kFalse);
    callByName(factory, u"LockServer", {Variant::boolean(false)});
  }
  EXPECT_EQ(canUnload(), host::kOk);
}

TEST(ComponentLibrary, RegistrationRecordsThePoolAndTheTypeLibrary) {
  const test::ScopedRegistry store;
  const auto e = entryPoints();
  ASSERT_NE(e.registerServer, nullptr);
  ASSERT_NE(e.unregisterServer, nullptr);
  ASSERT_EQ(e.registerServer(), host::kOk);
  {
    const host::Registry r = host::Registry::load(store.path());
    ASSERT_EQ(r.classIdOf("KpPoolManager.Pool"), std::string(kClsidPool));
    const host::ClassRecord* pool = r.findClass(kClsidPool);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threadingModel, "Apartment");
    EXPECT_EQ(pool->typeLibId, kLibId);
    EXPECT_EQ(pool->server.find("libKpPoolManager.so"), pool->server.size() - 19);
    EXPECT_EQ(r.findClass(kClsidPooledObject), nullptr);  // not creatable, not registered
    EXPECT_EQ(r.classes().size(), 1u);
    const auto lib = r.typeLibs().find(kLibId);
    ASSERT_NE(lib, r.typeLibs().end());
    EXPECT_EQ(lib->second.version, "1.0");
    EXPECT_EQ(lib->second.description, KP_TYPELIB_HELPSTRING);
    EXPECT_EQ(lib->second.path, pool->server);
    for (const auto& [iid, name] :
         {std::pair{kIidPool, "_Pool"}, {kIidPooledObject, "_PooledObject"}}) {
      const auto it = r.interfaces().find(iid);
      ASSERT_NE(it, r.interfaces().end()) << name;
      EXPECT_EQ(it->second.name, name);
      EXPECT_EQ(it->second.typeLibId, kLibId);
    }
  }
  // Creation by ProgID now finds the library: two creations, two pools.
  const ObjectRef a = platform::createObject(u"KpPoolManager.Pool");
  const ObjectRef b = platform::createObject(u"KpPoolManager.Pool");
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(callByName(a, u"ClassID").toLong(), 351);
  EXPECT_FALSE(callByName(b, u"IsBound").toBoolean());

  ASSERT_EQ(e.unregisterServer(), host::kOk);
  // The library wrote through its own copy of the registry code: creation here is
  // told, as it would see the change by itself only after kStoreRecheckInterval.
  host::storeChanged();
  const host::Registry r = host::Registry::load(store.path());
  EXPECT_TRUE(r.classes().empty());
  EXPECT_TRUE(r.typeLibs().empty());
  EXPECT_TRUE(r.interfaces().empty());
  EXPECT_TRUE(r.progIds().empty());
  EXPECT_EQ(raised([] { platform::createObject(u"KpPoolManager.Pool"); }).number,
            platform::errc::kCannotCreateObject);
}

// Entries and security objects count too, also after the pool that made them
// has ended.
TEST(ComponentLibrary, AnEntryHeldAfterItsPoolEndedKeepsTheLibraryLoaded) {
  const test::ScopedRegistry store;
  const auto canUnload = [] { return entryPoints().canUnloadNow(); };
  ASSERT_EQ(entryPoints().registerServer(), host::kOk);
  test::registerFaultPeer(test::faults::Fault::KeepsSecurity);
  ObjectRef entry;
  ObjectRef peer;
  {
    const ObjectRef pool = platform::createObject(u"KpPoolManager.Pool");
    callByName(pool, u"BindInit", {pool::test::clientObject()});
    ASSERT_TRUE(callByName(pool, u"IsBound").toBoolean());
    peer = callByName(pool, u"Add", {Variant::fromLong(5)}).objectValue();
    ASSERT_TRUE(peer);
    entry = callByName(pool, u"PooledObject", {Variant::fromLong(5)}).objectValue();
  }
  EXPECT_EQ(canUnload(), host::kFalse);
  entry.reset();
  // The peer still holds the security object the pool's Add made for it.
  EXPECT_EQ(canUnload(), host::kFalse);
  peer.reset();
  EXPECT_EQ(canUnload(), host::kOk);
}

// The pool library opens the peer library for Add through a loader of its own, so
// once the pool library is gone no one else could close the peer: the host's
// free-unused pass reaches it through the pool library, which waits for it.
TEST(ComponentLibrary, ThePeerLibraryThePoolLoadedIsUnloadedWithIt) {
  const test::ScopedRegistry store;
  const test::ScopedDataSource source;
  ASSERT_EQ(entryPoints().registerServer(), host::kOk);
  test::registerDataServices();
  const auto peerMapped = [] {
    void* h = dlopen(test::dataServicesLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  };
  ObjectRef data;
  {
    const ObjectRef pool = platform::createObject(u"KpPoolManager.Pool");
    callByName(pool, u"BindInit", {pool::test::clientObject()});
    ASSERT_TRUE(callByName(pool, u"IsBound").toBoolean());
    data = callByName(pool, u"Add", {Variant::fromLong(3)}).objectValue();
    ASSERT_TRUE(data);
  }
  // The pool has ended, but the peer object it made is still held here.
  EXPECT_EQ(entryPoints().canUnloadNow(), host::kFalse) << "the peer it loaded is in use";
  (void)host::freeUnusedLibraries();
  ASSERT_TRUE(peerMapped());
  EXPECT_EQ(callByName(data, u"ClassName").toText(), u"KpDataServices.Data");
  data.reset();
  EXPECT_GE(host::freeUnusedLibraries(), 1);
  EXPECT_FALSE(peerMapped()) << "the pool library left the peer library loaded for good";
  // Both load again on the next creation.
  const ObjectRef pool = platform::createObject(u"KpPoolManager.Pool");
  callByName(pool, u"BindInit", {pool::test::clientObject()});
  EXPECT_TRUE(callByName(pool, u"Add", {Variant::fromLong(4)}).objectValue());
}

// A library that loaded itself through its own loader answers DllCanUnloadNow
// within its own pass: it says no rather than wait for itself.
TEST(ComponentLibrary, APoolLibraryThatLoadedItselfIsNotWaitedForByItself) {
  const test::ScopedRegistry store;
  ASSERT_EQ(entryPoints().registerServer(), host::kOk);
  test::registerClassAs("KpDataServices.Data", kClsidPool, KP_POOL_LIBRARY);
  {
    const ObjectRef pool = platform::createObject(u"KpPoolManager.Pool");
    callByName(pool, u"BindInit", {pool::test::clientObject()});
    // A pool binds as a peer does: the pool library now holds itself.
    EXPECT_TRUE(callByName(pool, u"Add", {Variant::fromLong(1)}).objectValue());
  }
  EXPECT_EQ(entryPoints().canUnloadNow(), host::kFalse);
  (void)host::freeUnusedLibraries();
}

TEST(ComponentLibrary, TheHelpStringCarriesTheVersionFields) {
  const std::string help = KP_TYPELIB_HELPSTRING;
  const auto v = platform::kVersion;
  char expected[96];
  std::snprintf(expected, sizeof expected, "KpPoolManager (v%u.%u.%u.%03u r%d)", v.major, v.minor,
                v.third, v.revision, KP_RELEASE);
  EXPECT_EQ(help, expected);
}

}  // namespace
}  // namespace kp::component
