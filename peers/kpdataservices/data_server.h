// The library's description as both sets of entry points read it: one creatable
// class, Data, and no type library (clients call it late bound).
#pragma once

#include "data.h"
#include "platform/server_description.h"

namespace kp::peers {

inline constexpr platform::ServerClass kDataClasses[] = {
    {Data::kClsid, Data::kProgId, idl::kDescriptionData, &platform::createInstance<Data>},
};

inline constexpr platform::ServerDescription kDataServer{kDataClasses, {}, {}, {}, {}};

}  // namespace kp::peers
