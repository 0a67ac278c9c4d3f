// KpPoolManager.dll with the real data peer, KpDataServices.dll, both registered
// by regsvr32: KP_DATA_SOURCE names an SQLite file under a path beyond ASCII, Add
// makes a peer that opens it, Remove and Clear close it, the pool's end closes
// nothing. Closed or open is read from the peer itself and seen from outside:
// while SQLite holds the file, it cannot be renamed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/foreign_object.h"
#include "platform/com/values.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "support/com/data_peer_support.h"

namespace kp::platform::com {
namespace {

class PoolDataTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings_ = new test::ProcessSettings();
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    // KpTestPeer.dll registers the same ProgID; this program needs the real one.
    ASSERT_EQ(test::regsvr32(KP_DATA_DLL, false), 0u);
  }
  static void TearDownTestSuite() {
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    const std::string dir = folder_.path() + "\\Datenbest\xc3\xa4nde \xe2\x82\xac";
    ASSERT_TRUE(CreateDirectoryW(test::wide(dir).c_str(), nullptr));
    source_ = dir + "\\kunden-\xc3\xbc.sqlite";
    ASSERT_TRUE(SetEnvironmentVariableW(L"KP_DATA_SOURCE", test::wide(source_).c_str()));

    ASSERT_EQ(CoCreateInstance(test::clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(_Pool), pool_.putVoid()),
              S_OK);
    VARIANT client;
    VariantInit(&client);
    client.vt = VT_DISPATCH;
    client.pdispVal = client_.get();
    ASSERT_EQ(pool_->BindInit(client), S_OK);
    VARIANT_BOOL bound = VARIANT_FALSE;
    ASSERT_EQ(pool_->get_IsBound(&bound), S_OK);
    ASSERT_EQ(bound, VARIANT_TRUE) << "the pool refused the test's own security object";
  }
  void TearDown() override { SetEnvironmentVariableW(L"KP_DATA_SOURCE", nullptr); }

  // The peer Add made, as a core object for calls by name.
  ObjectRef add(LONG key) {
    ComPtr<IDispatch> added;
    EXPECT_EQ(pool_->Add(&key, added.put()), S_OK);
    if (!added) return ObjectRef();
    return ForeignObject::wrap(added.get());
  }
  bool remove(LONG key) {
    VARIANT_BOOL removed = VARIANT_FALSE;
    EXPECT_EQ(pool_->Remove(&key, &removed), S_OK);
    return removed == VARIANT_TRUE;
  }
  // The object the pool's entry holds now, null when the key is not in the pool.
  ObjectRef object(LONG key) {
    ComPtr<IDispatch> got;
    EXPECT_EQ(pool_->get_Object(&key, nullptr, got.put()), S_OK);
    return got ? ForeignObject::wrap(got.get()) : ObjectRef();
  }
  static bool connected(const ObjectRef& peer) {
    return call(peer, u"IsConnected", CallKind::PropertyGet).toBoolean();
  }

  static ComPtr<IDispatch> makeClient() {
    const security::SecurityRef security = make<security::ComponentSecurity>();
    return ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(security)));
  }

  static test::ProcessSettings* settings_;
  test::TempFolder folder_;
  std::string source_;
  const ComPtr<IDispatch> client_ = makeClient();
  ComPtr<_Pool> pool_;
};

test::ProcessSettings* PoolDataTest::settings_ = nullptr;

TEST_F(PoolDataTest, AddOpensTheNamedSourceAndRemoveClosesIt) {
  const ObjectRef peer = add(7);
  ASSERT_TRUE(peer);
  EXPECT_EQ(call(peer, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  EXPECT_TRUE(call(peer, u"IsBound", CallKind::PropertyGet).toBoolean()) << "Add did not bind";
  EXPECT_TRUE(connected(peer));
  EXPECT_EQ(toUtf8(call(peer, u"DataSource", CallKind::PropertyGet).toText()), source_);
  call(peer, u"Execute", CallKind::Method, {Variant::text(u"CREATE TABLE t(v)")});
  call(peer, u"Execute", CallKind::Method,
       {Variant::text(u"INSERT INTO t VALUES (?)"), Variant::text(u"through the pool")});
  {
    test::Observer observer(source_);
    EXPECT_EQ(observer.rows("SELECT v FROM t"), "through the pool");
  }
  EXPECT_FALSE(test::renamable(source_)) << "the open source could be renamed";

  EXPECT_TRUE(remove(7));
  EXPECT_FALSE(object(7)) << "the entry stayed in the pool";
  EXPECT_FALSE(connected(peer));
  EXPECT_TRUE(test::renamable(source_)) << "Remove left the source open";
}

TEST_F(PoolDataTest, ClearClosesEverySource) {
  std::vector<ObjectRef> peers;
  for (LONG key : {3, 1, 2}) peers.push_back(add(key));
  for (const ObjectRef& p : peers) {
    ASSERT_TRUE(p);
    EXPECT_TRUE(connected(p));
  }
  EXPECT_FALSE(test::renamable(source_));
  ASSERT_EQ(pool_->Clear(), S_OK);
  for (LONG key : {1, 2, 3}) EXPECT_FALSE(object(key));
  for (const ObjectRef& p : peers) EXPECT_FALSE(connected(p));
  EXPECT_TRUE(test::renamable(source_)) << "Clear left a source open";
}

TEST_F(PoolDataTest, ThePoolsEndClosesNothing) {
  const ObjectRef first = add(1);
  const ObjectRef second = add(2);
  ASSERT_TRUE(first && second);
  pool_.reset();
  EXPECT_TRUE(connected(first));
  EXPECT_TRUE(connected(second));
  EXPECT_FALSE(test::renamable(source_)) << "the pool's end closed the sources";
  EXPECT_EQ(call(first, u"Query", CallKind::Method, {Variant::text(u"SELECT 1")}),
            Variant::fromLong(1));
}

}  // namespace
}  // namespace kp::platform::com
