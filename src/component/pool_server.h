// The library's description as both sets of entry points read it: its one
// creatable class, Pool, and its type library with the two dispatch interfaces.
// PooledObject is published but not creatable, so its class id gets no factory.
// The faces of the two classes are the COM binding's (pool_faces.h): the host's
// entry points and registration read the description without them.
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

template <platform::FaceFn poolFace, platform::FaceFn pooledObjectFace>
inline constexpr platform::ServerInterface kPoolInterfaces[2] = {
    {kIidPool, idl::Pool::kName, poolFace},
    {kIidPooledObject, idl::PooledObject::kName, pooledObjectFace},
};

// The description with the faces a binding gives Pool and PooledObject.
template <platform::FaceFn poolFace = nullptr, platform::FaceFn pooledObjectFace = nullptr>
inline constexpr platform::ServerDescription kPoolServerWith{
    kPoolClasses, kLibId, idl::kLibVersion, KP_TYPELIB_HELPSTRING,
    kPoolInterfaces<poolFace, pooledObjectFace>};

// Without faces: the host's, and what registration reads.
inline constexpr const platform::ServerDescription& kPoolServer = kPoolServerWith<>;

}  // namespace kp::component
