// A CheckOut and CheckIn through IDispatch::Invoke by dispatch id, as a script
// engine calls them, allocate nothing once the pool is filled, whether the key
// arrives as a Long (the vtable slot's own type) or as a Double (the member
// table's way): counted by this
// program's own operator new, which is why the test has a program of its own. The
// pool and its face are linked into the program, so that their allocations are
// the ones counted; its entry's data-access object is the test peer, made by
// ProgID from KpTestPeer.dll as registered by regsvr32.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_ptr.h"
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

TEST(CallAllocations, CheckOutAndCheckInThroughInvokeAllocateNothing) {
  const test::TempFolder folder;
  const std::string path = folder.path() + "\\kpsecurity.toml";
  writePrivateFile(path, security::generateSettingsToml());
  ASSERT_NE(SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", test::wide(path).c_str()), 0);
  ASSERT_EQ(test::regsvr32(KP_PEER_DLL, false), 0u);

  const pool::PoolRef pool = make<pool::Pool>();
  pool->bindInit(Variant::object(make<security::ComponentSecurity>()));
  ASSERT_TRUE(pool->isBound());
  ASSERT_TRUE(pool->add(1)) << "no peer filed: KpTestPeer.dll as \"KpDataServices.Data\"";
  const auto face = ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(pool)));
  for (const VARTYPE keyType : {VT_I4, VT_R8}) {
    const auto pair = [&] {
      return test::invokeWithKey(face.Get(), idl::Pool::CheckOut.id, DISPATCH_PROPERTYGET, keyType,
                                 1, true) == S_OK &&
             test::invokeWithKey(face.Get(), idl::Pool::CheckIn.id, DISPATCH_METHOD, keyType, 1,
                                 false) == S_OK;
    };
    // The first calls make what lives for the run (the member table's index).
    ASSERT_TRUE(pair());
    const long before = kp::test::allocationCount();
    bool ok = true;
    for (int i = 0; i < 100; ++i) ok = pair() && ok;
    const long made = kp::test::allocationCount() - before;
    EXPECT_TRUE(ok);
    EXPECT_EQ(made, 0) << "allocations in 100 CheckOut+CheckIn pairs, the key as VARTYPE "
                       << keyType;
  }
}

}  // namespace
}  // namespace kp::platform::com
