// What the pool's tests with fault peers need of their binding, each binding
// giving its own (host/peer_fixture.cpp, com/peer_fixture.cpp): a pool bound by
// the test's own security object, held as a caller holds it and called late
// bound; "KpDataServices.Data" pointed at one fault peer for a scope, or at
// nothing a caller can create; the fault peers' journal; where the binding can
// see it, the pool's number of entries; and, after each test, the pool let go and
// nothing of it or of the peers left alive.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/fault_peers/fault_peers.h"
#include "platform/object.h"

namespace kp::test {

class PoolPeerFixture : public ::testing::Test {
 protected:
  PoolPeerFixture();
  ~PoolPeerFixture() override;
  // Releases the pool, then fails the test if any object of the pool or any fault
  // peer outlives it: what a test holds has ended with the test's scope by now.
  void TearDown() override;

  // The bound pool: the core's own on Linux, KpPoolManager.dll's by its ProgID on
  // Windows.
  const platform::ObjectRef& pool() const { return pool_; }
  // The fault peer the pool creates by "KpDataServices.Data" from now on.
  void peerAs(faults::Fault fault);
  // The ways this binding's "KpDataServices.Data" can name nothing to create, by
  // name; noPeer(i) applies the i-th until peerAs or the end of the test.
  static std::vector<std::string> noPeerCases();
  void noPeer(std::size_t i);
  // The pool's number of entries: the core's count on Linux; nothing on Windows,
  // whose pool publishes none.
  std::optional<std::size_t> entries() const;
  // Lets go of every reference the fixture holds to the pool; pool() is empty
  // after.
  void releasePool();
  // The fault peers' journal (fault_peers.h).
  const platform::ObjectRef& journal() const { return journal_; }
  // Whether two references stand for the same object.
  static bool sameObject(const platform::ObjectRef& a, const platform::ObjectRef& b);

 private:
  struct Binding;
  std::unique_ptr<Binding> binding_;
  platform::ObjectRef pool_;
  platform::ObjectRef journal_;
};

}  // namespace kp::test
