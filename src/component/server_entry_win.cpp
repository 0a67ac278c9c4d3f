// The four entry points of KpPoolManager.dll and its entry routine: the library's
// description handed to the COM binding's server helpers, as the host's read it.
#include "component/pool_server.h"
#include "platform/com/server.h"

KP_COM_SERVER_ENTRY_POINTS(::kp::component::kPoolServer)
