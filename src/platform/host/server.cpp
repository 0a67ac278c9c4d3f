// The four entry points of a component library, implemented once from its
// description: registration in the store, the class factory, and the unload test.
#include "platform/host/server.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <functional>

#include "platform/error.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"

namespace kp::platform::host {
namespace {

// The host's own protocol of a class factory, which no type library publishes.
constexpr std::array kFactoryMembers{
    row<&ClassFactory::createInstance>({.name = u"CreateInstance", .id = kDispCreateInstance}),
    row<&ClassFactory::lockServer>({.name = u"LockServer", .id = kDispLockServer}),
};

// Asked at every creation: compared in place, no canonical copy made of either id.
// The creation path passes the id as the description spells it, which is of the
// form, so an exact match needs no letter-by-letter check.
const ServerClass* findClass(const ServerDescription& d, std::string_view clsid) {
  for (const ServerClass& c : d.classes) {
    if (clsid == c.clsid || sameGuid(clsid, c.clsid)) return &c;
  }
  return nullptr;
}

// The entry points answer by status alone: whatever stopped the store's update,
// registration failed.
int32_t registrationFailed(const ErrorInfo&) noexcept {
  return kRegistrationFailed;
}

// The store's update, its system reason (a full disk) carried in the answer.
int32_t updateStore(const std::function<void(Registry&)>& change) {
  try {
    Registry::update(registryPath(), change);
  } catch (const RegistryError& e) {
    if (e.systemError() > 0 && e.systemError() <= 0xFFFF) return systemFailure(e.systemError());
    throw;
  }
  return kOk;
}

}  // namespace

std::span<const Member<ClassFactory>> ClassFactory::members() {
  return kFactoryMembers;
}

std::string modulePath(const void* addressInModule) {
  Dl_info info{};
  if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : path.string();
}

int32_t registerServer(const ServerDescription& description, const void* addressInModule) noexcept {
  return guarded(
      [&] {
        const std::string self = modulePath(addressInModule);
        if (self.empty()) return kRegistrationFailed;
        return updateStore([&](Registry& r) {
          if (!description.typeLibId.empty()) {
            r.putTypeLib(std::string(description.typeLibId),
                         TypeLibRecord{std::string(description.typeLibVersion),
                                       std::string(description.typeLibDescription), self});
            for (const ServerInterface& i : description.interfaces) {
              r.putInterface(
                  std::string(i.iid),
                  InterfaceRecord{std::string(i.name), std::string(description.typeLibId)});
            }
          }
          for (const ServerClass& c : description.classes) {
            r.putClass(std::string(c.clsid),
                       ClassRecord{std::string(c.progId), self, "Apartment",
                                   std::string(c.description), std::string(description.typeLibId)});
          }
        });
      },
      registrationFailed);
}

int32_t unregisterServer(const ServerDescription& description) noexcept {
  return guarded(
      [&] {
        return updateStore([&](Registry& r) {
          for (const ServerClass& c : description.classes) r.removeClass(c.clsid);
          if (!description.typeLibId.empty()) r.removeTypeLib(description.typeLibId);
        });
      },
      registrationFailed);
}

int32_t getClassObject(const ServerDescription& description, const char* clsid,
                       Object** out) noexcept {
  if (out == nullptr) return kInvalidArgument;
  *out = nullptr;
  if (clsid == nullptr) return kInvalidArgument;
  return guarded(
      [&] {
        const ServerClass* c = findClass(description, clsid);
        if (c == nullptr || c->create == nullptr) return kClassNotAvailable;
        *out = make<ClassFactory>(c->create).detach();
        return kOk;
      },
      // A factory that cannot be made is as good as none.
      [](const ErrorInfo&) noexcept { return kClassNotAvailable; });
}

int32_t canUnloadNow() noexcept {
  if (liveObjects() != 0 || serverLocks() != 0) return kFalse;
  // The libraries this one loaded for its peers go first, or wait with it.
  return releaseLoadedLibraries() ? kOk : kFalse;
}

}  // namespace kp::platform::host
