// The data peer's tests on Windows: KpDataServices.dll registered by regsvr32 and
// made through the system's registration, every call crossing IDispatch; the data
// source under a path beyond ASCII.
#include "peers/data_fixture.h"

#include <optional>

#include "platform/creation.h"
#include "support/com/data_peer_support.h"
#include "support/environment.h"

namespace kp::test {

struct DataFixture::Binding {
  TempFolder folder;
  std::string dir;
  std::string source;
  std::optional<ScopedEnvironment> env;
};

DataFixture::DataFixture() : binding_(std::make_unique<Binding>()) {
  // Once for the program: its settings, and the DLL registered.
  static ProcessSettings settings;
  static const bool registered = regsvr32(KP_DATA_DLL, false) == 0u;
  EXPECT_TRUE(registered) << "regsvr32 refused KpDataServices.dll";
  binding_->dir = binding_->folder.path() + "\\Datenbest\xc3\xa4nde \xe2\x82\xac";
  EXPECT_TRUE(CreateDirectoryW(wide(binding_->dir).c_str(), nullptr));
  binding_->source = binding_->dir + "\\kunden-\xc3\xbc.sqlite";
  binding_->env.emplace("KP_DATA_SOURCE", binding_->source);
}

DataFixture::~DataFixture() = default;

platform::ObjectRef DataFixture::created() {
  return platform::createObject(u"KpDataServices.Data");
}

const std::string& DataFixture::source() const {
  return binding_->source;
}

const std::string& DataFixture::folder() const {
  return binding_->dir;
}

std::string DataFixture::in(std::string_view name) const {
  return binding_->dir + "\\" + std::string(name);
}

void DataFixture::withoutDataSource() {
  binding_->env.emplace("KP_DATA_SOURCE", std::nullopt);
}

bool DataFixture::exists(const std::string& path) {
  return fileExists(path);
}

// A file that SQLite holds open, without sharing its deletion, cannot be renamed.
bool DataFixture::heldOpen(const std::string& path) {
  return fileExists(path) && !renamable(path);
}

}  // namespace kp::test
