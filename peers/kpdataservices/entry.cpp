// The exported entry points of libKpDataServices.so: one creatable class, Data.
#include <array>

#include "data.h"
#include "platform/host/server.h"

namespace {

using kp::platform::host::ServerClass;

constexpr std::array<ServerClass, 1> kClasses{{
    {kp::peers::Data::kClsid, kp::peers::Data::kProgId, "KpDataServices data-access object",
     &kp::platform::host::createInstance<kp::peers::Data>},
}};

constexpr kp::platform::host::ServerDescription kServer{kClasses, {}, {}, {}, {}};

}  // namespace

KP_HOST_SERVER_ENTRY_POINTS(kServer)
