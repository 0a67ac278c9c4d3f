// The four entry points of KpDataServices.dll and its entry routine: the same
// description the host's entry points read, served by the COM binding.
#include "data_server.h"
#include "platform/com/server.h"

KP_COM_SERVER_ENTRY_POINTS(::kp::peers::kDataServer)
