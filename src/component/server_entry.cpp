// The four entry points of libKpPoolManager.so: the library's description (its one
// creatable class, Pool, and its type library) handed to the host's server helpers.
// The Windows DLL's entry points will read the same description.
// PooledObject is published but not creatable, so its class id gets no factory.
#include <cstdint>

#include "component/class_ids.h"
#include "component/server_description.h"
#include "kp/typelib_help.h"
#include "platform/host/server.h"
#include "pool/pool.h"

namespace kp::component {
namespace {

constexpr ServerClass kClasses[] = {
    {kClsidPool, kProgIdPool, "Pool", &createInstance<pool::Pool>},
};

constexpr ServerInterface kInterfaces[] = {
    {kIidPool, "_Pool"},
    {kIidPooledObject, "_PooledObject"},
};

constexpr ServerDescription kDescription{kClasses, kLibId, "1.0", KP_TYPELIB_HELPSTRING,
                                         kInterfaces};

}  // namespace
}  // namespace kp::component

KP_HOST_SERVER_ENTRY_POINTS(::kp::component::kDescription)
