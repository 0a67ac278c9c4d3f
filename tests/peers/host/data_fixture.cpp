// The data peer's tests on Linux: libKpDataServices.so registered through its own
// DllRegisterServer in a fresh store of the test's.
#include "peers/data_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/creation.h"
#include "support/environment.h"
#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::test {

struct DataFixture::Binding {
  ScopedRegistry registry;
  ScopedDataSource source;
  std::string folder = tempDir();
  std::optional<ScopedEnvironment> unset;
};

DataFixture::DataFixture() : binding_(std::make_unique<Binding>()) {
  registerDataServices();
}

DataFixture::~DataFixture() = default;

platform::ObjectRef DataFixture::created() {
  return platform::createObject(kDataProgId);
}

const std::string& DataFixture::source() const {
  return binding_->source.path();
}

const std::string& DataFixture::folder() const {
  return binding_->folder;
}

std::string DataFixture::in(std::string_view name) const {
  return binding_->folder + "/" + std::string(name);
}

void DataFixture::withoutDataSource() {
  binding_->unset.emplace("KP_DATA_SOURCE", std::nullopt);
}

bool DataFixture::exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// An open file of this process shows among its descriptors.
bool DataFixture::heldOpen(const std::string& path) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(fd.path(), linkError) == wanted) return true;
  }
  return false;
}

}  // namespace kp::test
