// libKpFaultPeers.so: the fault peers behind the same entry points as every
// component library.
#include "peers/fault_peers/fault_peers.h"
#include "platform/host/server.h"

namespace kp::test::faults {
const LibraryNames kLibraryNames{"KpFaultPeers", "Good"};
}  // namespace kp::test::faults

KP_HOST_SERVER_ENTRY_POINTS(::kp::test::faults::kFaultServer)
