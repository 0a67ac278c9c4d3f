// Application information: the component's product name and version fields, read
// from the generated version header that also feeds the version resource.
#pragma once

#include <cstdint>

#include "kp/version.h"
#include "platform/text.h"

namespace kp::platform {

// The library name: heads ProgIDs, qualified class names and platform error sources.
inline constexpr TextView kProjectName = u"KpPoolManager";

// The product name of the version information, as the version resource has it.
inline constexpr TextView kProductName = u"" KP_PRODUCT_NAME;

struct VersionFields {
  uint16_t major;
  uint16_t minor;
  uint16_t third;
  uint16_t revision;
};

inline constexpr VersionFields kVersion{KP_VERSION_MAJOR, KP_VERSION_MINOR, KP_VERSION_PATCH,
                                        KP_VERSION_REVISION};

}  // namespace kp::platform
