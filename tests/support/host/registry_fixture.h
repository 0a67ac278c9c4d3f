// Test support for creation by ProgID: a fresh registration store for a scope, the
// built component libraries, and helpers that register the real peer, a fault peer
// or any library under a ProgID. Also a fresh database for the real peer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peers/fault_peers/fault_peers.h"
#include "platform/object.h"
#include "support/environment.h"

namespace kp::test {

// Points KP_REGISTRY at a new, empty store in a temporary folder for its lifetime,
// then puts back what was there before.
class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedEnvironment> env_;
};

// Points KP_DATA_SOURCE at a new database file (not yet created) for its lifetime.
class ScopedDataSource {
 public:
  ScopedDataSource();
  ~ScopedDataSource();
  ScopedDataSource(const ScopedDataSource&) = delete;
  ScopedDataSource& operator=(const ScopedDataSource&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ScopedEnvironment env_;
};

inline constexpr std::u16string_view kDataProgId = u"KpDataServices.Data";

// Absolute paths of the libraries the build made.
const std::string& dataServicesLibrary();
const std::string& faultPeersLibrary();

// Runs a library's DllRegisterServer / DllUnregisterServer against the store in
// force, loading the library as creation does; answers the entry point's code.
int32_t registerLibrary(const std::string& path);
int32_t unregisterLibrary(const std::string& path);

// Records a ProgID for a class served by a library, directly in the store.
void registerClassAs(std::string_view progId, std::string_view clsid, const std::string& library);

// The real peer under "KpDataServices.Data", through its own DllRegisterServer.
void registerDataServices();

// A fault peer under "KpDataServices.Data" (replacing whatever was registered).
void registerFaultPeer(faults::Fault fault);

// The journal of the fault peers (registered under its own ProgID on demand).
platform::ObjectRef faultJournal();

}  // namespace kp::test
