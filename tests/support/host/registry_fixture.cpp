// Registration-store fixtures: environment variables set for a scope, and the
// registration of the built libraries through their entry points or directly.
#include "support/host/registry_fixture.h"

#include <stdexcept>

#include "platform/creation.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "support/host/fixtures.h"

namespace kp::test {

// Creation trusts the store's path for a while: it must look again now.
ScopedRegistry::ScopedRegistry() : path_(tempDir() + "/registry.toml") {
  env_.emplace("KP_REGISTRY", path_);
  platform::host::storeChanged();
}

ScopedRegistry::~ScopedRegistry() {
  env_.reset();
  platform::host::storeChanged();
}

ScopedDataSource::ScopedDataSource()
    : path_(tempDir() + "/data.sqlite"), env_("KP_DATA_SOURCE", path_) {}

ScopedDataSource::~ScopedDataSource() = default;

const std::string& dataServicesLibrary() {
  static const std::string path = KP_DATA_SERVICES_LIBRARY;
  return path;
}

const std::string& faultPeersLibrary() {
  static const std::string path = KP_FAULT_PEERS_LIBRARY;
  return path;
}

// The library writes the store through its own copy of the registry code, which
// this process's creation does not hear from: it is told.
int32_t registerLibrary(const std::string& path) {
  const auto entry = platform::host::loadLibrary(path);
  if (entry.registerServer == nullptr) throw std::runtime_error(path + ": no DllRegisterServer");
  const int32_t rc = entry.registerServer();
  platform::host::storeChanged();
  return rc;
}

int32_t unregisterLibrary(const std::string& path) {
  const auto entry = platform::host::loadLibrary(path);
  if (entry.unregisterServer == nullptr) {
    throw std::runtime_error(path + ": no DllUnregisterServer");
  }
  const int32_t rc = entry.unregisterServer();
  platform::host::storeChanged();
  return rc;
}

void registerClassAs(std::string_view progId, std::string_view clsid, const std::string& library) {
  platform::host::ClassRecord record;
  record.progId = std::string(progId);
  record.server = library;
  platform::host::registerClass(std::string(clsid), record);
}

void registerDataServices() {
  if (registerLibrary(dataServicesLibrary()) != 0) {
    throw std::runtime_error("DllRegisterServer of the data peer failed");
  }
}

void registerFaultPeer(faults::Fault fault) {
  registerClassAs("KpDataServices.Data", faults::faultClass(fault).clsid, faultPeersLibrary());
}

platform::ObjectRef faultJournal() {
  registerClassAs(faults::kJournalProgId, faults::kJournalClsid, faultPeersLibrary());
  return platform::createObject(u"KpFaultPeers.Journal");
}

}  // namespace kp::test
