// The faces of a product with no dual interfaces of its own (a peer, a tool, a test
// program): every core object answers by name alone. Alone in its file, so that a
// product that defines newClassFace itself (KpPoolManager.dll, with the component's
// faces linked as objects) never takes it from the library.
#include "platform/com/faces.h"

namespace kp::platform::com {

IDispatch* newClassFace(CoreObject& /*core*/) {
  return nullptr;
}

}  // namespace kp::platform::com
