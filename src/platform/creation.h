// Creation by ProgID: a new object of a registered class, provided by the binding
// (binding.h names where; on Linux, the registration store and the loader of the
// host layer).
#pragma once

#include "platform/object.h"

namespace kp::platform {

// A new counted reference; raises the platform's cannot-create error (429) when
// the ProgID is unknown or its library cannot be loaded.
ObjectRef createObject(TextView progId);

}  // namespace kp::platform
