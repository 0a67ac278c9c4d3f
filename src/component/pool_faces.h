// The dual faces of Pool and PooledObject in the COM binding (faces_win.cpp), and
// the library's description that carries them, which KpPoolManager.dll serves.
// Built on Windows only.
#pragma once

#include "component/pool_server.h"
#include "platform/core_object.h"

namespace kp::component {

// The face of a Pool, and of a PooledObject; null for a core object of any other
// class.
platform::Face* newPoolFace(platform::CoreObject& core);
platform::Face* newPooledObjectFace(platform::CoreObject& core);

inline constexpr const platform::ServerDescription& kPoolComServer =
    kPoolServerWith<&newPoolFace, &newPooledObjectFace>;

}  // namespace kp::component
