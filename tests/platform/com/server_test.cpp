// KpPoolManager.dll as its clients meet it: registered by regsvr32 in the test
// prefix, every key written and gone again after unregistration; pools made by
// class id and by ProgID; the factory's refusals and lock; the unload answer; the
// type information; and the locked error reaching a second apartment unchanged.
#include <gtest/gtest.h>

#include <string>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/handles.h"
#include "security/errors.h"
#include "support/com/error_info.h"
#include "support/com/message_pump.h"
#include "support/com/registration.h"

namespace kp::platform::com {
namespace {

// Taken from the component's own error table, so the test follows a change of the code there.
const HRESULT kLockedHr =
    static_cast<HRESULT>(security::errorNumber(security::errors::kLocked.code));

// Widens character by character, which is right for ASCII only; the ids passed to it are such
// text.
std::wstring wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());
}

// view: 0 for this process's own registry view, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
bool keyExists(const std::wstring& key, REGSAM view = 0) {
  kp::platform::com::RegistryKey opened;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, opened.put()) ==
         ERROR_SUCCESS;
}

// Writes a value (the default when name is null) as another registration would.
void writeValue(const std::wstring& key, const wchar_t* name, const std::wstring& value,
                REGSAM view = 0) {
  kp::platform::com::RegistryKey opened;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                            nullptr, opened.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(opened.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
}

void removeTree(const std::wstring& key, REGSAM view = 0) {
  kp::platform::com::RegistryKey opened;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS | view, opened.put()) !=
      ERROR_SUCCESS) {
    return;
  }
  RegDeleteTreeW(opened.get(), nullptr);
  opened.reset();
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, key.c_str(), view, 0);
}

std::wstring valueOf(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  // One character less than the buffer holds, 2046 of its 2048 bytes, so the last zero is never
  // overwritten and the text always ends.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return buffer;
}

CLSID clsidOf(std::string_view text) {
  CLSID id{};
  // The system wants a null-terminated wide string with the id in braces.
  CLSIDFromString(wide(text).c_str(), &id);
  return id;
}

class ServerTest : public testing::Test {
 protected:
  // Runs once, before the first test: the tests create pools through the registry and so need the
  // library registered. The false asks for registration, a true for its removal.
  static void SetUpTestSuite() { ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u); }

  static ComPtr<_Pool> newPool(REFCLSID clsid) {
    ComPtr<_Pool> pool;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(_Pool), pool.putVoid()),
        S_OK);
    return pool;
  }
  // The DLL's own DllCanUnloadNow, as the system asks it.
  static HRESULT canUnloadNow() { return test::dllCanUnloadNow(L"KpPoolManager.dll"); }
};

// Every key registration writes: key, value name (null: the default), value
// (empty: any), as the path the DLL's is.
// Where regsvr32 files the type library: under the system kind of the DLL's width.
const std::wstring kSysKindKey = sizeof(void*) == 8 ? L"win64" : L"win32";

struct KeyCase {
  std::wstring key;
  const wchar_t* name;
  std::wstring value;
};

std::vector<KeyCase> registeredKeys() {
  const std::wstring clsid = L"CLSID\\" + wide(component::kClsidPool);
  const std::wstring pool = L"Interface\\" + wide(component::kIidPool);
  const std::wstring entry = L"Interface\\" + wide(component::kIidPooledObject);
  const std::wstring marshaller = L"{00020424-0000-0000-C000-000000000046}";
  return {
      {L"TypeLib\\" + wide(component::kLibId) + L"\\1.0", nullptr, L""},
      {L"TypeLib\\" + wide(component::kLibId) + L"\\1.0\\0\\" + kSysKindKey, nullptr, L""},
      {L"TypeLib\\" + wide(component::kLibId) + L"\\1.0\\FLAGS", nullptr, L"0"},
      {pool, nullptr, L"_Pool"},
      {pool + L"\\ProxyStubClsid32", nullptr, marshaller},
      {pool + L"\\TypeLib", nullptr, wide(component::kLibId)},
      {pool + L"\\TypeLib", L"Version", L"1.0"},
      {entry, nullptr, L"_PooledObject"},
      {entry + L"\\ProxyStubClsid32", nullptr, marshaller},
      {entry + L"\\TypeLib", nullptr, wide(component::kLibId)},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid + L"\\ProgID", nullptr, L"KpPoolManager.Pool"},
      {clsid + L"\\VersionIndependentProgID", nullptr, L"KpPoolManager.Pool"},
      {clsid + L"\\Programmable", nullptr, L""},
      {clsid + L"\\TypeLib", nullptr, wide(component::kLibId)},
      {clsid + L"\\Version", nullptr, L"1.0"},
      {L"KpPoolManager.Pool\\CLSID", nullptr, wide(component::kClsidPool)},
  };
}

TEST_F(ServerTest, RegistrationWritesEveryKeyAndUnregistrationRemovesThem) {
  for (const KeyCase& c : registeredKeys()) {
    SCOPED_TRACE(testing::Message() << std::string(c.key.begin(), c.key.end()));
    ASSERT_TRUE(keyExists(c.key));
    if (!c.value.empty()) {
      // The value is read only after the key is known to exist, so a wrong value and a missing key
      // are told apart.
      EXPECT_EQ(valueOf(c.key, c.name), c.value);
    }
  }
  const std::wstring server =
      valueOf(L"CLSID\\" + wide(component::kClsidPool) + L"\\InprocServer32", nullptr);
  // Only the file name is fixed; the folder in front of it depends on the build.
  EXPECT_NE(server.find(L"KpPoolManager.dll"), std::wstring::npos);
  // The type library is embedded in the DLL, so both registrations must name the same file.
  EXPECT_EQ(valueOf(L"TypeLib\\" + wide(component::kLibId) + L"\\1.0\\0\\" + kSysKindKey, nullptr),
            server);
  // The library ships no help files, so no help folder is named.
  EXPECT_FALSE(keyExists(L"TypeLib\\" + wide(component::kLibId) + L"\\1.0\\HELPDIR"));

  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);
  for (const KeyCase& c : registeredKeys()) {
    SCOPED_TRACE(testing::Message() << std::string(c.key.begin(), c.key.end()));
    EXPECT_FALSE(keyExists(c.key));
  }
  // The rows above look at subkeys. These three look at the top keys, which could stay behind
  // emptied.
  EXPECT_FALSE(keyExists(L"CLSID\\" + wide(component::kClsidPool)));
  EXPECT_FALSE(keyExists(L"KpPoolManager.Pool"));
  EXPECT_FALSE(keyExists(L"TypeLib\\" + wide(component::kLibId)));
  // Registers the library again for the tests that follow in this suite. The checks after
  // unregistration are EXPECTs, so this line is reached even when one of them fails.
  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
}

// The keys of the library under HKEY_CLASSES_ROOT that the tests below name.
struct LibraryKeys {
  std::wstring clsid = L"CLSID\\" + wide(component::kClsidPool);
  std::wstring progId = L"KpPoolManager.Pool";
  std::wstring lib = L"TypeLib\\" + wide(component::kLibId);
  std::wstring version = lib + L"\\1.0";
  std::wstring ownFile = version + L"\\0\\" + kSysKindKey;
  std::wstring otherFile = version + L"\\0\\" + (sizeof(void*) == 8 ? L"win32" : L"win64");
  std::wstring pool = L"Interface\\" + wide(component::kIidPool);
  std::wstring entry = L"Interface\\" + wide(component::kIidPooledObject);
};

TEST_F(ServerTest, RegisteringClearsWhatAnEarlierRegistrationLeftBeyondTheRows) {
  const LibraryKeys k;
  // An earlier release's HELPDIR, an emulation that would send creation to a class
  // nobody serves, and a managed assembly's value on the server key.
  writeValue(k.clsid + L"\\TreatAs", nullptr, L"{5E1E3D54-6E0B-4A2C-9D45-000000000001}");
  writeValue(k.clsid + L"\\InprocServer32", L"Assembly", L"Old.Assembly, Version=0.9");
  writeValue(k.clsid + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", nullptr,
             L"");
  writeValue(k.version + L"\\HELPDIR", nullptr, L"C:\\Old\\Help");
  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);

  EXPECT_FALSE(keyExists(k.clsid + L"\\TreatAs"));
  EXPECT_FALSE(keyExists(k.clsid + L"\\Implemented Categories"));
  EXPECT_EQ(valueOf(k.clsid + L"\\InprocServer32", L"Assembly"), L"<none>");
  EXPECT_FALSE(keyExists(k.version + L"\\HELPDIR"));
  for (const KeyCase& c : registeredKeys()) {
    SCOPED_TRACE(testing::Message() << std::string(c.key.begin(), c.key.end()));
    EXPECT_TRUE(keyExists(c.key));
  }
  ComPtr<_Pool> pool = newPool(clsidOf(component::kClsidPool));
  EXPECT_TRUE(pool);
}

// What another registration of the same library wrote, which unregistering this
// DLL must leave: the other width's file of the type library (its key is shared
// between the two registry views), another language's, another version's.
struct OtherRegistration {
  const char* what;
  std::wstring key;       // the other registration's file key of the type library
  std::wstring root;      // the key that holds it, removed after the case
  bool keepsThisVersion;  // its version key and FLAGS stay too
  bool keepsInterfaces;   // it is of this width, whose view holds the interfaces' keys
};

TEST_F(ServerTest, UnregisteringLeavesWhatOtherRegistrationsOfTheLibraryUse) {
  const LibraryKeys k;
  const OtherRegistration cases[] = {
      {"the other width", k.otherFile, k.otherFile, true, false},
      {"another language", k.version + L"\\409\\" + kSysKindKey, k.version + L"\\409", true, true},
      {"another version", k.lib + L"\\2.0\\0\\" + kSysKindKey, k.lib + L"\\2.0", false, false},
  };
  for (const OtherRegistration& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    writeValue(c.key, nullptr, L"C:\\Other\\KpPoolManager.dll");
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);

    EXPECT_TRUE(keyExists(c.key));
    EXPECT_FALSE(keyExists(k.ownFile));
    EXPECT_FALSE(keyExists(k.clsid));
    EXPECT_EQ(keyExists(k.version), c.keepsThisVersion);
    EXPECT_EQ(keyExists(k.version + L"\\FLAGS"), c.keepsThisVersion);
    EXPECT_EQ(valueOf(k.version, nullptr) != L"<none>", c.keepsThisVersion);
    EXPECT_EQ(keyExists(k.pool + L"\\TypeLib"), c.keepsInterfaces);
    EXPECT_EQ(keyExists(k.entry), c.keepsInterfaces);
    // This width's language key went with its file when nothing else was in it.
    EXPECT_EQ(keyExists(k.version + L"\\0"), c.key == k.otherFile);

    removeTree(c.root);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);
    EXPECT_FALSE(keyExists(k.lib));
    EXPECT_FALSE(keyExists(k.pool));
    EXPECT_FALSE(keyExists(k.progId));
  }
  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
}

// The other width's view of the registry, where 64-bit Windows has two (a 64-bit
// process, or a 32-bit one on 64-bit Windows); 0 where there is one.
REGSAM otherView() {
  if (sizeof(void*) == 8) return KEY_WOW64_32KEY;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
}

TEST_F(ServerTest, AProgIdStaysWhileAClassOfEitherWidthOrAnotherClassHoldsIt) {
  const LibraryKeys k;
  // Another class took the ProgID over.
  writeValue(k.progId + L"\\CLSID", nullptr, L"{5E1E3D54-6E0B-4A2C-9D45-000000000002}");
  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);
  EXPECT_FALSE(keyExists(k.clsid));
  EXPECT_EQ(valueOf(k.progId + L"\\CLSID", nullptr), L"{5E1E3D54-6E0B-4A2C-9D45-000000000002}");
  removeTree(k.progId);

  const REGSAM other = otherView();
  if (other != 0) {
    // The other width's class, in its own view, under the ProgID both views share.
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    writeValue(k.clsid, nullptr, L"Pool", other);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);
    EXPECT_FALSE(keyExists(k.clsid));
    EXPECT_TRUE(keyExists(k.clsid, other));
    EXPECT_EQ(valueOf(k.progId + L"\\CLSID", nullptr), wide(component::kClsidPool));
    removeTree(k.clsid, other);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, true), 0u);
    EXPECT_FALSE(keyExists(k.progId));
  }
  ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
}

TEST_F(ServerTest, PoolsByClassIdAndByProgIdAreDistinctAndLocked) {
  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(L"KpPoolManager.Pool", &byProgId), S_OK);
  EXPECT_EQ(byProgId, clsidOf(component::kClsidPool));
  ComPtr<_Pool> first = newPool(clsidOf(component::kClsidPool));
  ComPtr<_Pool> second = newPool(byProgId);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.as<IUnknown>().get(), second.as<IUnknown>().get());
  for (_Pool* pool : {first.get(), second.get()}) {
    VARIANT_BOOL bound = VARIANT_TRUE;
    ASSERT_EQ(pool->get_IsBound(&bound), S_OK);
    EXPECT_EQ(bound, VARIANT_FALSE);
    LONG key = 7;
    ComPtr<IDispatch> added;
    EXPECT_EQ(pool->Add(&key, added.put()), kLockedHr);
  }
}

TEST_F(ServerTest, TheFactoryServesPoolOnly) {
  ComPtr<IClassFactory> factory;
  // PooledObject is not registered as a class, so the system refuses it first.
  EXPECT_TRUE(FAILED(CoGetClassObject(clsidOf(component::kClsidPooledObject), CLSCTX_INPROC_SERVER,
                                      nullptr, IID_IClassFactory, factory.putVoid())));
  EXPECT_FALSE(factory);
  ASSERT_EQ(CoGetClassObject(clsidOf(component::kClsidPool), CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.putVoid()),
            S_OK);
  ComPtr<IUnknown> made;
  ComPtr<IUnknown> outer = factory.as<IUnknown>();
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, made.putVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(made);

  // The DLL's own entry point, as the system calls it.
  HMODULE dll = GetModuleHandleW(L"KpPoolManager.dll");
  ASSERT_NE(dll, nullptr);
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_NE(getClassObject, nullptr);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(clsidOf(component::kClsidPooledObject), IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ServerTest, ALockOrALiveObjectKeepsTheLibraryLoaded) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(clsidOf(component::kClsidPool), CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.putVoid()),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the lock alone
  ASSERT_EQ(CoGetClassObject(clsidOf(component::kClsidPool), CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.putVoid()),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  ComPtr<_Pool> pool;
  ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(_Pool), pool.putVoid()), S_OK);
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the pool
  pool.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ServerTest, TypeInformationComesFromTheEmbeddedLibrary) {
  ComPtr<_Pool> pool = newPool(clsidOf(component::kClsidPool));
  ASSERT_TRUE(pool);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(pool->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, __uuidof(_Pool));
  info->ReleaseTypeAttr(attr);
}

// Wine's ntdll exports this function and that of Windows does not, which makes its presence the
// usual test.
bool runsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Shared by the two threads without a lock: the test fills in the stream before the second thread
// starts, and reads the rest only after that thread has ended.
struct Apartment {
  IStream* stream = nullptr;
  HRESULT added = S_OK;
  bool errorObject = false;
  std::wstring source, description;
};

DWORD WINAPI secondApartment(void* param) {
  auto* a = static_cast<Apartment*>(param);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  {
    ComPtr<_Pool> pool;
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(a->stream, __uuidof(_Pool), pool.putVoid()))) {
      LONG key = 7;
      ComPtr<IDispatch> added;
      SetErrorInfo(0, nullptr);
      a->added = pool->Add(&key, added.put());
      const test::ErrorObject error = test::takeErrorObject();
      a->errorObject = error.present;
      a->source.assign(error.source.begin(), error.source.end());
      a->description.assign(error.description.begin(), error.description.end());
    } else {
      a->added = E_NOINTERFACE;
    }
  }
  CoUninitialize();
  return 0;
}

using test::waitPumping;

TEST_F(ServerTest, TheLockedErrorReachesASecondApartmentUnchanged) {
  ComPtr<_Pool> pool = newPool(clsidOf(component::kClsidPool));
  ASSERT_TRUE(pool);
  Apartment a;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(__uuidof(_Pool), pool.get(), &a.stream), S_OK);
  HANDLE thread = CreateThread(nullptr, 0, &secondApartment, &a, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  waitPumping(thread);
  CloseHandle(thread);
  EXPECT_EQ(a.added, kLockedHr);
  if (!a.errorObject && runsUnderWine()) {
    GTEST_SKIP() << "Wine's channel carries the HRESULT across apartments but not the error object";
  }
  ASSERT_TRUE(a.errorObject);
  const TextView source = security::errors::kLocked.source;
  const TextView description = security::errors::kLocked.description;
  EXPECT_EQ(a.source, std::wstring(source.begin(), source.end()));
  EXPECT_EQ(a.description, std::wstring(description.begin(), description.end()));
}

}  // namespace
}  // namespace kp::platform::com
