// A CheckOut and CheckIn by dispatch id through the core dispatcher, as the host's
// late-bound callers make them, allocate nothing once the pool is filled: counted
// by this program's own operator new, which is why the test has a program of its
// own.
#include <gtest/gtest.h>

#include "pool/pool.h"
#include "pool/pool_support.h"
#include "support/counting_new.h"
#include "support/host/registry_fixture.h"

namespace kp::pool {
namespace {

using platform::CallKind;
using platform::ErrorInfo;
using platform::Variant;

TEST(CallAllocations, CheckOutAndCheckInByDispatchIdAllocateNothing) {
  const kp::test::ScopedRegistry registry;
  kp::test::registerFaultPeer(kp::test::faults::Fault::Good);
  const PoolRef pool = test::boundPool();
  ASSERT_TRUE(pool->add(1));
  const Variant key[] = {Variant::fromLong(1)};
  const auto pair = [&] {
    Variant out;
    Variant none;
    ErrorInfo error;
    return pool->invoke(idl::Pool::CheckOut.id, CallKind::PropertyGet, key, out, error) &&
           out.isObject() && out.objectValue() &&
           pool->invoke(idl::Pool::CheckIn.id, CallKind::Method, key, none, error);
  };
  // The first calls make what lives for the run (the member table's index).
  ASSERT_TRUE(pair());
  const kp::test::CountedCalls counted = kp::test::countAllocations(100, pair);
  EXPECT_TRUE(counted.allSucceeded);
  EXPECT_EQ(counted.allocations, 0) << "allocations in 100 CheckOut+CheckIn pairs";
}

}  // namespace
}  // namespace kp::pool
