// The library's description as both sets of entry points read it: its one
// creatable class, Pool, and its type library with the two dispatch interfaces.
// PooledObject is published but not creatable, so its class id gets no factory.
#pragma once

#include "component/class_ids.h"
#include "kp/typelib_help.h"
#include "platform/server_description.h"
#include "pool/pool.h"

namespace kp::component {

// Names, identifiers and the class's description as KpPoolManager.idl gives them.
inline constexpr platform::ServerClass kPoolClasses[] = {
    {kClsidPool, kProgIdPool, idl::kDescriptionPool, &platform::createInstance<pool::Pool>},
};

inline constexpr platform::ServerInterface kPoolInterfaces[] = {
    {kIidPool, idl::Pool::kName},
    {kIidPooledObject, idl::PooledObject::kName},
};

inline constexpr platform::ServerDescription kPoolServer{kPoolClasses, kLibId, idl::kLibVersion,
                                                         KP_TYPELIB_HELPSTRING, kPoolInterfaces};

}  // namespace kp::component
