// The pool with fault peers on Linux: the core's pool, the fault peers of
// libKpFaultPeers.so recorded in a fresh store of the test's.
#include "pool/peer_fixture.h"

#include "pool/pool_support.h"
#include "support/host/registry_fixture.h"

namespace kp::test {

struct PoolPeerFixture::Binding {
  ScopedRegistry registry;
};

PoolPeerFixture::PoolPeerFixture() : binding_(std::make_unique<Binding>()) {
  journal_ = faultJournal();
  pool_ = platform::ObjectRef(pool::test::boundPool());
}

PoolPeerFixture::~PoolPeerFixture() {
  pool_.reset();
}

void PoolPeerFixture::peerAs(faults::Fault fault) {
  registerFaultPeer(fault);
}

bool PoolPeerFixture::sameObject(const platform::ObjectRef& a, const platform::ObjectRef& b) {
  return a == b;
}

}  // namespace kp::test
