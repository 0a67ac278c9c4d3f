// A CheckOut and CheckIn through IDispatch::Invoke by dispatch id, as a script
// engine calls them, allocate nothing once the pool is filled, whether the key
// arrives as a Long (the vtable slot's own type), as a Double (as a script's
// arithmetic makes it) or as a Single (the member table's way); nor do they by
// GetIDsOfNames+Invoke, nor does a call with a few arguments out to a peer. Counted by
// this program's own operator new, which is why the test has a program of its
// own. The pool and its face are linked into the program, so that their
// allocations are the ones counted; its entry's data-access object is the test
// peer, made by ProgID from KpTestPeer.dll as registered by regsvr32.
#include <gtest/gtest.h>

#include <string>

#include "component/pool_faces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/values.h"
#include "platform/files.h"
#include "pool/pool.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/com/key_call.h"
#include "support/com/registration.h"
#include "support/com/test_files.h"
#include "support/counting_new.h"

namespace kp::platform::com {
namespace {

// This program links the component's faces and serves them, as KpPoolManager.dll's
// entry routine does.
[[maybe_unused]] const bool kServesPoolFaces = (keepDescription(component::kPoolComServer), true);

class CallAllocations : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = folder_.path() + "\\kpsecurity.toml";
    writePrivateFile(path, security::generateSettingsToml());
    ASSERT_NE(SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", test::wide(path).c_str()), 0);
    ASSERT_EQ(test::regsvr32(KP_PEER_DLL, false), 0u);
    pool_->bindInit(Variant::object(make<security::ComponentSecurity>()));
    ASSERT_TRUE(pool_->isBound());
    ASSERT_TRUE(pool_->add(1)) << "no peer filed: KpTestPeer.dll as \"KpDataServices.Data\"";
  }

  const test::TempFolder folder_;
  const pool::PoolRef pool_ = make<pool::Pool>();
};

TEST_F(CallAllocations, CheckOutAndCheckInThroughInvokeAllocateNothing) {
  const auto face = ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(pool_)));
  for (const VARTYPE keyType : {VT_I4, VT_R8, VT_R4}) {
    const auto pair = [&] {
      return test::invokeWithKey(face.get(), idl::Pool::CheckOut.id, DISPATCH_PROPERTYGET, keyType,
                                 1, true) == S_OK &&
             test::invokeWithKey(face.get(), idl::Pool::CheckIn.id, DISPATCH_METHOD, keyType, 1,
                                 false) == S_OK;
    };
    // The first calls make what lives for the run (the member table's index).
    ASSERT_TRUE(pair());
    const kp::test::CountedCalls counted = kp::test::countAllocations(100, pair);
    EXPECT_TRUE(counted.allSucceeded);
    EXPECT_EQ(counted.allocations, 0)
        << "allocations in 100 CheckOut+CheckIn pairs, the key as VARTYPE " << keyType;
  }
}

TEST_F(CallAllocations, CheckOutAndCheckInByNameAllocateNothing) {
  const auto face = ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(pool_)));
  // The names a caller passes, kept for the run, as a script engine keeps them.
  static OLECHAR checkOutName[] = L"CheckOut";
  static OLECHAR checkInName[] = L"CheckIn";
  const auto idOf = [&](OLECHAR* name) {
    LPOLESTR names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    return face->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK
               ? id
               : DISPID_UNKNOWN;
  };
  const auto pair = [&] {
    return test::invokeWithKey(face.get(), idOf(checkOutName), DISPATCH_PROPERTYGET, VT_I4, 1,
                               true) == S_OK &&
           test::invokeWithKey(face.get(), idOf(checkInName), DISPATCH_METHOD, VT_I4, 1, false) ==
               S_OK;
  };
  ASSERT_TRUE(pair());
  const kp::test::CountedCalls counted = kp::test::countAllocations(100, pair);
  EXPECT_TRUE(counted.allSucceeded);
  EXPECT_EQ(counted.allocations, 0) << "allocations in 100 CheckOut+CheckIn pairs by name";
}

TEST_F(CallAllocations, ACallOutToAPeerWithAFewArgumentsAllocatesNothing) {
  // The entry's object is the peer's, through this module's adapter of it; the
  // peer's IsSecure takes whatever it is given.
  const ObjectRef peer = pool_->object(1);
  ASSERT_TRUE(peer);
  DispId isSecure = 0;
  ASSERT_TRUE(peer->memberId(u"IsSecure", isSecure));
  const Variant args[] = {Variant::fromLong(1), Variant::boolean(true), Variant::fromLong(3)};
  const auto call = [&] {
    Variant result;
    ErrorInfo error;
    return peer->invoke(isSecure, CallKind::PropertyGet, args, result, error) &&
           result.kind() == VarKind::Boolean;
  };
  ASSERT_TRUE(call());
  const kp::test::CountedCalls counted = kp::test::countAllocations(100, call);
  EXPECT_TRUE(counted.allSucceeded);
  EXPECT_EQ(counted.allocations, 0) << "allocations in 100 calls out with three arguments";
}

}  // namespace
}  // namespace kp::platform::com
