// Identity property algorithms shared by every class.
#include "platform/identity.h"

#include "platform/app_info.h"

namespace kp::platform {

// Turns a qualified name and the shared version fields into the texts Identity returns; "A.B."
// becomes "A.B", while "A.." loses just one dot.
Text classNameFrom(TextView qualified) {
  if (!qualified.empty() && qualified.back() == u'.') qualified.remove_suffix(1);
  return Text(qualified);
}

Text classVersionText() {
  const VersionFields v = kVersion;
  Text out = longToText(v.major);
  out += u'.';
  out += longToText(v.minor);
  out += u'.';
  out += longToText(v.revision);
  return out;
}

}  // namespace kp::platform
