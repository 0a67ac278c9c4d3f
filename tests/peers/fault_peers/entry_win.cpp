// KpTestPeer.dll: the fault peers behind the same COM server entry points as every
// component library, and the two counters a test reads from outside.
#include "peers/fault_peers/fault_peers.h"
#include "platform/com/server.h"

namespace kp::test::faults {
const LibraryNames kLibraryNames{"KpTestPeer", "Data"};
}  // namespace kp::test::faults

KP_COM_SERVER_ENTRY_POINTS(::kp::test::faults::kFaultServer)

extern "C" LONG WINAPI KpTestPeerAlive() {
  return kp::test::faults::peersAlive();
}
extern "C" LONG WINAPI KpTestPeerCloses() {
  return kp::test::faults::sourcesClosed();
}
