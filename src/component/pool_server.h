// The library's description as both sets of entry points read it: its one
// creatable class, Pool, and its type library with the two dispatch interfaces.
// PooledObject is published but not creatable, so its class id gets no factory.
#pragma once

#include "component/class_ids.h"
#include "kp/typelib_help.h"
#include "platform/server_description.h"
#include "pool/pool.h"

namespace kp::component {

inline constexpr platform::ServerClass kPoolClasses[] = {
    {kClsidPool, kProgIdPool, "Pool", &platform::createInstance<pool::Pool>},
};

inline constexpr platform::ServerInterface kPoolInterfaces[] = {
    {kIidPool, "_Pool"},
    {kIidPooledObject, "_PooledObject"},
};

inline constexpr platform::ServerDescription kPoolServer{kPoolClasses, kLibId, "1.0",
                                                         KP_TYPELIB_HELPSTRING, kPoolInterfaces};

}  // namespace kp::component
