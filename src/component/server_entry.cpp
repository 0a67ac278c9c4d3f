// The four entry points of libKpPoolManager.so: the library's description handed
// to the host's server helpers. The Windows DLL's entry points read the same one.
#include "component/pool_server.h"
#include "platform/host/server.h"

KP_HOST_SERVER_ENTRY_POINTS(::kp::component::kPoolServer)
