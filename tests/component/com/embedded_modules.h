// The DLLs that carry the component's resources and type library, for the checks
// that load them with the system's own loaders: the resource-only probe, and the
// component itself once the build makes it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kp::test {

struct EmbeddedModule {
  const char* label;  // a test name suffix
  const char* path;   // as the build wrote it
};

inline std::vector<EmbeddedModule> embeddedModules() {
  return {
      {"Probe", KP_TYPELIB_PROBE},
#ifdef KP_COMPONENT_DLL
      {"Component", KP_COMPONENT_DLL},
#endif
  };
}

// Test names show the module's path rather than its bytes.
inline void PrintTo(const EmbeddedModule& m, std::ostream* os) {
  *os << m.path;
}

inline std::string moduleLabel(const testing::TestParamInfo<EmbeddedModule>& info) {
  return info.param.label;
}

// A path of the build machine, made usable under Wine: a Unix path names the same
// file on drive Z.
inline std::wstring windowsPath(const std::string& path) {
  std::wstring out;
  if (!path.empty() && path[0] == '/') out = L"Z:";
  for (char c : path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return out;
}

inline std::string narrowPath(const std::string& path) {
  std::string out = path.empty() || path[0] != '/' ? "" : "Z:";
  for (char c : path) out.push_back(c == '/' ? '\\' : c);
  return out;
}

}  // namespace kp::test
