// The pool with fault peers on Linux: the core's pool, the fault peers of
// libKpFaultPeers.so recorded in a fresh store of the test's.
#include "pool/peer_fixture.h"

#include <optional>

#include "platform/core_object.h"
#include "platform/latebound.h"
#include "pool/pool_support.h"
#include "support/host/registry_fixture.h"

namespace kp::test {

struct PoolPeerFixture::Binding {
  ScopedRegistry registry;
  // The core objects alive before the test made any, which is what it leaves.
  const int32_t liveBefore = platform::liveObjects();
  // A store of its own while no peer is to be created.
  std::optional<ScopedRegistry> broken;
  pool::PoolRef pool;
};

PoolPeerFixture::PoolPeerFixture() : binding_(std::make_unique<Binding>()) {
  journal_ = faultJournal();
  binding_->pool = pool::test::boundPool();
  pool_ = platform::ObjectRef(binding_->pool);
}

PoolPeerFixture::~PoolPeerFixture() {
  releasePool();
}

void PoolPeerFixture::releasePool() {
  pool_.reset();
  binding_->pool.reset();
}

void PoolPeerFixture::TearDown() {
  releasePool();
  EXPECT_EQ(platform::liveObjects(), binding_->liveBefore) << "objects of the pool left alive";
  EXPECT_EQ(platform::call(journal_, u"Alive", platform::CallKind::PropertyGet).toLong(), 0)
      << "fault peers left alive";
}

void PoolPeerFixture::peerAs(faults::Fault fault) {
  binding_->broken.reset();
  registerFaultPeer(fault);
}

std::vector<std::string> PoolPeerFixture::noPeerCases() {
  return {"ProgID not registered", "library missing", "class not served by its library"};
}

void PoolPeerFixture::noPeer(std::size_t i) {
  binding_->broken.reset();
  binding_->broken.emplace();
  if (i == 1) {
    registerClassAs("KpDataServices.Data", "{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}",
                    "/nonexistent/libKpFaultPeers.so");
  } else if (i == 2) {
    registerClassAs("KpDataServices.Data", "{00000000-0000-0000-0000-000000000001}",
                    faultPeersLibrary());
  }
}

std::optional<std::size_t> PoolPeerFixture::entries() const {
  return binding_->pool->count();
}

bool PoolPeerFixture::sameObject(const platform::ObjectRef& a, const platform::ObjectRef& b) {
  return a == b;
}

}  // namespace kp::test
