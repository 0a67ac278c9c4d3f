// Bytes from the operating system's secure random source, provided by the binding
// (binding.h names where).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kp::platform {

// Raises std::runtime_error when the source cannot be read.
std::vector<uint8_t> secureRandomBytes(std::size_t count);

}  // namespace kp::platform
