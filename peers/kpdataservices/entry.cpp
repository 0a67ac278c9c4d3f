// The exported entry points of libKpDataServices.so: one creatable class, Data.
#include "data_server.h"
#include "platform/host/server.h"

KP_HOST_SERVER_ENTRY_POINTS(::kp::peers::kDataServer)
