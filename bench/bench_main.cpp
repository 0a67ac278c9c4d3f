// Benchmark main: gives the process a fresh private settings file first, as the
// component would find one in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "security/settings.h"

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "kpbench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const std::string path = dir + "/kpsecurity.toml";
  kp::platform::writePrivateFile(path, kp::security::generateSettingsToml());
  setenv("KP_SECURITY_SETTINGS", path.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
