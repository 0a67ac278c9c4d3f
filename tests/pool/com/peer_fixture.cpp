// The pool with fault peers on Windows: KpPoolManager.dll and KpTestPeer.dll
// registered by regsvr32, the pool made by its ProgID and every call crossing
// IDispatch; "KpDataServices.Data" pointed at a fault peer's class id in the
// registry.
#include "pool/peer_fixture.h"

#include "platform/com/com_ptr.h"
#include "platform/com/foreign_object.h"
#include "platform/creation.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "support/com/data_peer_support.h"
#include "support/com/registration.h"

namespace kp::test {
namespace {

bool mapDataServicesTo(std::string_view clsid) {
  const std::wstring value = wide(clsid);
  return RegSetValueW(HKEY_CLASSES_ROOT, L"KpDataServices.Data\\CLSID", REG_SZ, value.c_str(),
                      static_cast<DWORD>(value.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The object's identity as COM has it: its IUnknown.
IUnknown* identityOf(const platform::ObjectRef& o) {
  if (!o) return nullptr;
  IDispatch* d = platform::com::ForeignObject::dispatchOf(*o);
  if (d == nullptr) return nullptr;
  IUnknown* unknown = nullptr;
  if (FAILED(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) return nullptr;
  unknown->Release();  // the object stays alive through o
  return unknown;
}

}  // namespace

struct PoolPeerFixture::Binding {
  // Whether the test peers' registration is undone, until peerAs or the end.
  bool unregistered = false;

  void registerAgain() {
    if (!unregistered) return;
    EXPECT_EQ(regsvr32(KP_PEER_DLL, false), 0u);
    unregistered = false;
  }
};

PoolPeerFixture::PoolPeerFixture() : binding_(std::make_unique<Binding>()) {
  // Once for the program: its settings, both DLLs registered, the peer's held.
  static ProcessSettings settings;
  static const bool registered = regsvr32(KP_POOL_DLL, false) == 0u &&
                                 regsvr32(KP_PEER_DLL, false) == 0u &&
                                 LoadLibraryW(KP_PEER_DLL) != nullptr;
  EXPECT_TRUE(registered) << "regsvr32 refused a DLL";
  journal_ = platform::createObject(u"KpFaultPeers.Journal");
  pool_ = platform::createObject(u"KpPoolManager.Pool");
  const security::SecurityRef client = platform::make<security::ComponentSecurity>();
  platform::call(pool_, u"BindInit", platform::CallKind::Method,
                 {platform::Variant::object(platform::ObjectRef(client))});
  EXPECT_TRUE(platform::call(pool_, u"IsBound", platform::CallKind::PropertyGet).toBoolean())
      << "the pool refused the test's own security object";
}

PoolPeerFixture::~PoolPeerFixture() {
  releasePool();
  binding_->registerAgain();
  EXPECT_TRUE(mapDataServicesTo(faults::faultClass(faults::Fault::Good).clsid));
}

void PoolPeerFixture::releasePool() {
  pool_.reset();
}

void PoolPeerFixture::TearDown() {
  releasePool();
  EXPECT_EQ(platform::call(journal_, u"Alive", platform::CallKind::PropertyGet).toLong(), 0)
      << "peers left alive";
  EXPECT_EQ(dllCanUnloadNow(L"KpPoolManager.dll"), S_OK) << "objects of the pool left alive";
}

void PoolPeerFixture::peerAs(faults::Fault fault) {
  binding_->registerAgain();
  EXPECT_TRUE(mapDataServicesTo(faults::faultClass(fault).clsid));
}

std::vector<std::string> PoolPeerFixture::noPeerCases() {
  return {"peer unregistered", "ProgID names a class no library serves"};
}

void PoolPeerFixture::noPeer(std::size_t i) {
  binding_->registerAgain();
  if (i == 0) {
    EXPECT_EQ(regsvr32(KP_PEER_DLL, true), 0u);
    binding_->unregistered = true;
  } else {
    EXPECT_TRUE(mapDataServicesTo("{00000000-0000-0000-0000-000000000001}"));
  }
}

std::optional<std::size_t> PoolPeerFixture::entries() const {
  return std::nullopt;
}

bool PoolPeerFixture::sameObject(const platform::ObjectRef& a, const platform::ObjectRef& b) {
  return identityOf(a) == identityOf(b);
}

}  // namespace kp::test
