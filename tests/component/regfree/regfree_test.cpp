// Registration-free use: this program carries an application manifest that
// depends on the assemblies written beside KpPoolManager.dll and
// KpDataServices.dll, and runs in a prefix where nothing is registered. The pool
// is made through the activation context, binds, and Add has it make the peer
// "KpDataServices.Data" by ProgID through the same context.
#include <gtest/gtest.h>

#include <string>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/foreign_object.h"
#include "platform/com/handles.h"
#include "platform/com/values.h"
#include "platform/files.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/com/message_pump.h"
#include "support/com/test_files.h"

namespace kp::platform::com {
namespace {

constexpr std::string_view kDataClsid = "{D0DF0FF8-4A18-4433-9953-D55E62BC701C}";

CLSID clsidOf(std::string_view text) {
  CLSID id{};
  CLSIDFromString(test::wide(text).c_str(), &id);
  return id;
}

bool classesKeyExists(const std::wstring& key) {
  kp::platform::com::RegistryKey opened;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

class RegFreeTest : public testing::Test {
 protected:
  // Fresh settings for this program, the pool and the peer it makes.
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    const std::string path = folder_->path() + "\\kpsecurity.toml";
    writePrivateFile(path, security::generateSettingsToml());
    SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", test::wide(path).c_str());
    const std::string source = folder_->path() + "\\regfree.sqlite";
    SetEnvironmentVariableW(L"KP_DATA_SOURCE", test::wide(source).c_str());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static test::TempFolder* folder_;
};

test::TempFolder* RegFreeTest::folder_ = nullptr;

TEST_F(RegFreeTest, NothingIsRegistered) {
  for (const std::wstring& key :
       {L"CLSID\\" + test::wide(component::kClsidPool), L"CLSID\\" + test::wide(kDataClsid),
        std::wstring(L"KpPoolManager.Pool"), std::wstring(L"KpDataServices.Data"),
        L"TypeLib\\" + test::wide(component::kLibId),
        L"Interface\\" + test::wide(component::kIidPool)}) {
    SCOPED_TRACE(test::narrow(key));
    EXPECT_FALSE(classesKeyExists(key));
  }
}

bool runsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Each ProgID names a class id that makes an object of its class. Windows answers
// the class's own id; Wine answers a stand-in id of its activation context that
// creation takes as the class's.
TEST_F(RegFreeTest, ProgIdsNameTheirClassesThroughTheActivationContext) {
  const struct {
    const wchar_t* progId;
    std::string_view clsid;
    std::u16string_view className;
  } cases[] = {{L"KpPoolManager.Pool", component::kClsidPool, u"KpPoolManager.Pool"},
               {L"KpDataServices.Data", kDataClsid, u"KpDataServices.Data"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(test::narrow(c.progId));
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &found), S_OK);
    if (!runsUnderWine()) {
      EXPECT_EQ(found, clsidOf(c.clsid));
    }
    ComPtr<IDispatch> made;
    ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, made.putVoid()),
              S_OK);
    const ObjectRef object = ForeignObject::wrap(made.get());
    EXPECT_EQ(call(object, u"ClassName", CallKind::PropertyGet).toText(), c.className);
  }
}

TEST_F(RegFreeTest, AddMakesThePeerByProgIdThroughTheActivationContext) {
  ComPtr<_Pool> pool;
  ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(_Pool), pool.putVoid()),
            S_OK);
  const security::SecurityRef security = make<security::ComponentSecurity>();
  const ComPtr<IDispatch> client = ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(security)));
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = client.get();
  ASSERT_EQ(pool->BindInit(arg), S_OK);
  VARIANT_BOOL bound = VARIANT_FALSE;
  ASSERT_EQ(pool->get_IsBound(&bound), S_OK);
  ASSERT_EQ(bound, VARIANT_TRUE);

  LONG key = 7;
  ComPtr<IDispatch> added;
  ASSERT_EQ(pool->Add(&key, added.put()), S_OK);
  ASSERT_TRUE(added);
  const ObjectRef peer = ForeignObject::wrap(added.get());
  EXPECT_EQ(call(peer, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  EXPECT_TRUE(call(peer, u"IsBound", CallKind::PropertyGet).toBoolean());
  EXPECT_TRUE(call(peer, u"IsConnected", CallKind::PropertyGet).toBoolean());
  // The peer's module is the one beside this program, loaded by its manifest.
  EXPECT_NE(GetModuleHandleW(L"KpDataServices.dll"), nullptr);
}

TEST_F(RegFreeTest, TheTypeLibraryIsFoundThroughTheActivationContext) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(clsidOf(component::kLibId), 1, 0, 0, library.put()), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(library->GetTypeInfoOfGuid(__uuidof(_Pool), info.put()), S_OK);
}

struct Apartment {
  IStream* stream = nullptr;
  HRESULT unmarshalled = E_UNEXPECTED;
  HRESULT called = E_UNEXPECTED;
  VARIANT_BOOL bound = VARIANT_TRUE;
  const void* original = nullptr;
  bool proxied = false;  // the second apartment holds a proxy, not the object
};

DWORD WINAPI secondApartment(void* param) {
  auto* a = static_cast<Apartment*>(param);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  {
    ComPtr<_Pool> pool;
    a->unmarshalled = CoGetInterfaceAndReleaseStream(a->stream, __uuidof(_Pool), pool.putVoid());
    if (SUCCEEDED(a->unmarshalled)) {
      a->proxied = static_cast<const void*>(pool.get()) != a->original;
      a->called = pool->get_IsBound(&a->bound);
    }
  }
  CoUninitialize();
  return 0;
}

using test::waitPumping;

// A call from another apartment goes through the type-library marshaller that the
// manifest names for the dual interface, with the type library it names.
TEST_F(RegFreeTest, ASecondApartmentCallsThroughTheManifestsProxy) {
  ComPtr<_Pool> pool;
  ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(_Pool), pool.putVoid()),
            S_OK);
  Apartment a;
  a.original = pool.get();
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(__uuidof(_Pool), pool.get(), &a.stream), S_OK);
  HANDLE thread = CreateThread(nullptr, 0, &secondApartment, &a, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  waitPumping(thread);
  CloseHandle(thread);
  ASSERT_EQ(a.unmarshalled, S_OK);
  EXPECT_TRUE(a.proxied);
  EXPECT_EQ(a.called, S_OK);
  EXPECT_EQ(a.bound, VARIANT_FALSE);
}

}  // namespace
}  // namespace kp::platform::com
