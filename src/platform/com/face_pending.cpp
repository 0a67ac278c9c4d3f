// Placeholder for the hook that gives a core object its outside face: core objects
// have no COM face yet, so sending one out is refused with a clear error. The face
// layer replaces this file.
#include <winerror.h>

#include "platform/app_info.h"
#include "platform/com/values.h"

namespace kp::platform::com {

IDispatch* faceOf(Object&) {
  throw Error(static_cast<int32_t>(E_NOTIMPL), Text(kProjectName),
              u"This object cannot be passed outside the component");
}

}  // namespace kp::platform::com
