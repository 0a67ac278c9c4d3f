// The four entry points of KpPoolManager.dll and its entry routine: the library's
// description handed to the COM binding's server helpers, as the host's read it,
// with the faces of the component's classes.
#include "component/pool_faces.h"
#include "platform/com/server.h"

KP_COM_SERVER_ENTRY_POINTS(::kp::component::kPoolComServer)
