// The library's description as both sets of entry points read it: one creatable
// class, Data, and no type library (clients call it late bound).
#pragma once

#include "data.h"
#include "platform/server_description.h"

namespace kp::peers {

inline constexpr component::ServerClass kDataClasses[] = {
    {Data::kClsid, Data::kProgId, idl::kDescriptionData, &component::createInstance<Data>},
};

inline constexpr component::ServerDescription kDataServer{kDataClasses, {}, {}, {}, {}};

}  // namespace kp::peers
