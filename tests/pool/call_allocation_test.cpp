// A CheckOut and CheckIn by dispatch id through the core dispatcher, as the host's
// late-bound callers make them, allocate nothing once the pool is filled: counted
// by this program's own operator new, which is why the test has a program of its
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "pool/pool.h"
#include "pool_support.h"
#include "support/host/registry_fixture.h"

namespace {

std::atomic<long> g_allocations{0};

void* counted(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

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
  const long before = g_allocations.load();
  bool ok = true;
  for (int i = 0; i < 100; ++i) ok = pair() && ok;
  const long made = g_allocations.load() - before;
  EXPECT_TRUE(ok);
  EXPECT_EQ(made, 0) << "allocations in 100 CheckOut+CheckIn pairs";
}

}  // namespace
}  // namespace kp::pool
