// The ELF reader gives back the file it opened, also when the file is refused.
#include "platform/host/elf_exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace kp::platform::host {
namespace {

std::ptrdiff_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

TEST(ElfExports, ARefusedFileLeavesNoDescriptorOpen) {
  // A folder opens for reading, and is then refused as no regular file.
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::ptrdiff_t before = openDescriptors();
  for (int i = 0; i < 3; ++i) EXPECT_THROW(exportedFunctions(folder), ElfError);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace kp::platform::host
