// A bound on the shape of TOML text, checked before a parser sees it. The parser
// recurses once per level of nesting (dotted keys, table headers, arrays, inline
// tables), so text of a few kilobytes can exhaust the caller's stack; our files are
// shallow, and anything deeper or larger is refused with a reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kp::platform {

struct TomlLimits {
  std::size_t maxBytes;
  int maxDepth;  // tables and values nested in one another, counting each key part
};

// Why the text exceeds the limits (a line fit for a person), or nullopt when it
// does not. Malformed text that stays within the limits passes: the parser then
// reports it.
std::optional<std::string> tomlShapeProblem(std::string_view text, TomlLimits limits);

}  // namespace kp::platform
