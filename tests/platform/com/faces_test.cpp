// The faces of core objects: one face per core object, the same pointer each time
// it goes out, the core again when it comes back in; every _Pool member through
// the vtable, by dispatch id and by lower-case name, the locked error through the
// error object and through EXCEPINFO; calls from another thread refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "component/pool_faces.h"
#include "component/pool_interfaces.h"
#include "fakes.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/faces.h"
#include "platform/com/server.h"
#include "platform/com/unique_variant.h"
#include "platform/com/values.h"
#include "platform/server_description.h"
#include "pool/pool.h"
#include "pool/pooled_object.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "security/settings.h"
#include "support/com/error_info.h"

namespace kp::platform::com {
namespace {

// This program links the component's faces and serves them, as KpPoolManager.dll's
// entry routine does.
[[maybe_unused]] const bool kServesPoolFaces = (keepDescription(component::kPoolComServer), true);

using test::ErrorObject;
using test::takeErrorObject;

// The same value is expected in two places: as the return value of a vtable call and as scode
// after Invoke.
const HRESULT kLockedHr =
    static_cast<HRESULT>(security::errorNumber(security::errors::kLocked.code));

// A new locked pool and its face as _Pool.
class PoolFaceTest : public testing::Test {
 protected:
  void SetUp() override {
    core_ = make<pool::Pool>();
    ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(faceOf(*core_));
    pool_ = face.as<_Pool>();
    ASSERT_TRUE(pool_);
  }

  DISPID idOf(const wchar_t* name) {
    Bstr bstr(Text(reinterpret_cast<const char16_t*>(name)));
    LPOLESTR names[] = {bstr.get()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(pool_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member " << bstr.get();
    return id;
  }
  // Invoke with the arguments in the caller's order (reversed here for Invoke).
  HRESULT invoke(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                 EXCEPINFO* excepInfo) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    UINT argErr = 0;
    return pool_->Invoke(id, IID_NULL, 0, flags, &params, result, excepInfo, &argErr);
  }

  // Members are destroyed in reverse order, so the face in pool_ is released before the test's own
  // reference to the core.
  Ref<pool::Pool> core_;
  ComPtr<_Pool> pool_;
};

TEST_F(PoolFaceTest, OneCoreObjectGoesOutAsOnePointerWhileItsFaceLives) {
  ComPtr<IDispatch> again = ComPtr<IDispatch>::adopt(faceOf(*core_));
  EXPECT_EQ(again.as<_Pool>().get(), pool_.get());
  EXPECT_EQ(again.as<IUnknown>().get(), pool_.as<IUnknown>().get());
  EXPECT_NE(core_->face(), nullptr);
  again.reset();
  pool_.reset();
  // The face ended with its last reference and cleared the slot; the core lives on.
  EXPECT_EQ(core_->face(), nullptr);
  ComPtr<IDispatch> fresh = ComPtr<IDispatch>::adopt(faceOf(*core_));
  EXPECT_TRUE(fresh);
  EXPECT_NE(core_->face(), nullptr);
}

TEST_F(PoolFaceTest, TheFaceHoldsItsCoreObject) {
  const int32_t before = core_->refCount();
  ComPtr<IDispatch> second = ComPtr<IDispatch>::adopt(faceOf(*core_));
  EXPECT_EQ(core_->refCount(), before);  // one face, one reference to the core
  pool_.reset();
  second.reset();
  EXPECT_EQ(core_->refCount(), before - 1);
}

TEST_F(PoolFaceTest, AFaceComingBackInIsItsCoreObjectAgain) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_DISPATCH;
  in.pdispVal = pool_.as<IDispatch>().get();
  const Variant value = fromVariant(in);
  EXPECT_EQ(value.objectValue().get(), static_cast<Object*>(core_.get()));
  // Going back out it is the same face again.
  UniqueVariant out = toVariant(value);
  EXPECT_EQ(out.get().pdispVal, pool_.as<IDispatch>().get());
}

TEST_F(PoolFaceTest, IdentityAndStateThroughTheVtable) {
  Bstr name;
  ASSERT_EQ(pool_->get_ClassName(name.put()), S_OK);
  EXPECT_EQ(name.toText(), u"KpPoolManager.Pool");
  Bstr description;
  ASSERT_EQ(pool_->get_ClassDescription(description.put()), S_OK);
  EXPECT_EQ(description.toText(), u"KpPoolManager.Pool");
  Bstr version;
  ASSERT_EQ(pool_->get_ClassVersion(version.put()), S_OK);
  EXPECT_FALSE(version.toText().empty());
  LONG id = 0;
  ASSERT_EQ(pool_->get_ClassID(&id), S_OK);
  EXPECT_EQ(id, 351);
  VARIANT_BOOL secure = VARIANT_FALSE, bound = VARIANT_TRUE;
  ASSERT_EQ(pool_->get_IsSecure(&secure), S_OK);
  ASSERT_EQ(pool_->get_IsBound(&bound), S_OK);
  EXPECT_EQ(secure, VARIANT_TRUE);
  EXPECT_EQ(bound, VARIANT_FALSE);
  EXPECT_EQ(pool_->get_IsSecure(nullptr), E_POINTER);
}

// Each gated member of a locked pool, as one vtable call.
struct LockedCase {
  const char* name;
  // Spelled in lower case, unlike the interface's own spelling, so the lookup also shows that case
  // does not matter.
  const wchar_t* member;
  std::function<HRESULT(_Pool&)> call;
};

const LockedCase kLockedCases[] = {
    {"Add", L"add",
     [](_Pool& p) {
       LONG k = 7;
       ComPtr<IDispatch> r;
       return p.Add(&k, r.put());
     }},
    {"Object", L"object",
     [](_Pool& p) {
       LONG k = 7;
       ComPtr<IDispatch> r;
       return p.get_Object(&k, nullptr, r.put());
     }},
    {"CheckIn", L"checkin",
     [](_Pool& p) {
       LONG k = 7;
       return p.CheckIn(&k);
     }},
    {"CheckOut", L"checkout",
     [](_Pool& p) {
       LONG k = 7;
       ComPtr<IDispatch> r;
       return p.get_CheckOut(&k, r.put());
     }},
    {"PooledObject", L"pooledobject",
     [](_Pool& p) {
       LONG k = 7;
       ComPtr<_PooledObject> r;
       return p.get_PooledObject(&k, r.put());
     }},
    {"Clear", L"clear", [](_Pool& p) { return p.Clear(); }},
};

TEST_F(PoolFaceTest, ALockedPoolRefusesThroughTheErrorObject) {
  for (const LockedCase& c : kLockedCases) {
    SCOPED_TRACE(c.name);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(*pool_.get()), kLockedHr);
    const ErrorObject error = takeErrorObject();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.source, security::errors::kLocked.source);
    EXPECT_EQ(error.description, security::errors::kLocked.description);
    EXPECT_EQ(error.guid, __uuidof(_Pool)) << "the error object names the failing interface";
  }
}

TEST_F(PoolFaceTest, ALockedPoolRefusesThroughExcepInfoByIdAndByLowerCaseName) {
  for (const LockedCase& c : kLockedCases) {
    SCOPED_TRACE(c.name);
    const DISPID id = idOf(c.member);
    std::vector<VARIANT> args;
    if (std::string(c.name) != "Clear") {
      VARIANT key;
      VariantInit(&key);
      key.vt = VT_I4;
      key.lVal = 7;
      args.push_back(key);
    }
    for (WORD flags : {WORD{DISPATCH_METHOD}, WORD{DISPATCH_PROPERTYGET}}) {
      UniqueVariant result;
      EXCEPINFO excepInfo{};
      EXPECT_EQ(invoke(id, flags, args, result.put(), &excepInfo), DISP_E_EXCEPTION);
      EXPECT_EQ(excepInfo.scode, kLockedHr);
      EXPECT_EQ(textOf(excepInfo.bstrSource), security::errors::kLocked.source);
      EXPECT_EQ(textOf(excepInfo.bstrDescription), security::errors::kLocked.description);
      EXPECT_EQ(takeErrorObject().guid, __uuidof(_Pool));
      SysFreeString(excepInfo.bstrSource);
      SysFreeString(excepInfo.bstrDescription);
      SysFreeString(excepInfo.bstrHelpFile);
    }
  }
}

// The one keyed member that does not report the lock: the call succeeds and the answer is false.
// The variable starts as true so that an unwritten result shows.
TEST_F(PoolFaceTest, RemoveOnALockedPoolAnswersFalseWithoutAnError) {
  LONG key = 7;
  VARIANT_BOOL removed = VARIANT_TRUE;
  EXPECT_EQ(pool_->Remove(&key, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_FALSE);
}

TEST_F(PoolFaceTest, TheDefaultMemberIsClassName) {
  UniqueVariant result;
  EXCEPINFO excepInfo{};
  ASSERT_EQ(invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {}, result.put(), &excepInfo), S_OK);
  ASSERT_EQ(result.type(), VT_BSTR);
  EXPECT_EQ(textOf(result.get().bstrVal), u"KpPoolManager.Pool");
}

TEST_F(PoolFaceTest, ByReferenceArgumentsAreReadThrough) {
  // IsBound has no parameters; CheckIn of a key by reference meets the gate, so
  // the key was read (a bad argument would be a type mismatch instead).
  LONG key = 7;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &key;
  EXCEPINFO excepInfo{};
  // The name is in upper case here, which the lookup must accept just like lower case.
  EXPECT_EQ(invoke(idOf(L"CHECKIN"), DISPATCH_METHOD, {byRef}, nullptr, &excepInfo),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excepInfo.scode, kLockedHr);
  SysFreeString(excepInfo.bstrSource);
  SysFreeString(excepInfo.bstrDescription);
}

TEST_F(PoolFaceTest, BindInitWithoutVIsAcceptedAndLeavesThePoolLocked) {
  VARIANT missing;
  VariantInit(&missing);
  // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's mark for an optional argument left out. The
  // Invoke call further down passes no argument at all, and both forms must have the same effect.
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(pool_->BindInit(missing), S_OK);
  EXCEPINFO excepInfo{};
  EXPECT_EQ(invoke(idOf(L"bindinit"), DISPATCH_METHOD, {}, nullptr, &excepInfo), S_OK);
  VARIANT_BOOL bound = VARIANT_TRUE;
  ASSERT_EQ(pool_->get_IsBound(&bound), S_OK);
  EXPECT_EQ(bound, VARIANT_FALSE);
}

// Values the core holds no kind for, as a caller may hand them to a Variant
// parameter; each holds nothing the test must free (the array is static).
struct OddCase {
  const char* name;
  // Fills a VARIANT the caller has just initialised. The lambdas capture nothing and so fit a
  // plain function pointer; anything the VARIANT points to lives in a static or a global.
  void (*make)(VARIANT&);
};

VARIANT g_self;
// One fake serves the whole program and keeps the reference it was made with. That lets a test
// compare refs() with 1 to find a reference that a conversion took and did not give back.
test::FakeDispatch* unknownOnly() {
  static test::FakeDispatch* const kFake =
      test::FakeDispatch::make(test::FakeDispatch::Face::Unknown);
  return kFake;
}

const OddCase kOddValues[] = {
    {"array",
     [](VARIANT& v) {
       static SAFEARRAY* const kArray = SafeArrayCreateVector(VT_I4, 0, 3);
       v.vt = VT_ARRAY | VT_I4;
       v.parray = kArray;
     }},
    {"record",
     [](VARIANT& v) {
       // Neither data nor type information is present, so a conversion that called through
       // pRecInfo would go through a null pointer.
       v.vt = VT_RECORD;
       v.pvRecord = nullptr;
       v.pRecInfo = nullptr;
     }},
    {"object that answers only IUnknown",
     [](VARIANT& v) {
       v.vt = VT_UNKNOWN;
       v.punkVal = unknownOnly();
     }},
    {"reference to itself",
     [](VARIANT& v) {
       // v is a copy of g_self, so following it leads to g_self, and from there to g_self again. A
       // conversion that followed references until it met a value would not return, so this case
       // also tests that it stops.
       g_self.vt = VT_BYREF | VT_VARIANT;
       g_self.pvarVal = &g_self;
       v = g_self;
     }},
};

// A pool bound through the handshake with the test's own security object, under
// settings of the test's own.
class BoundPoolFaceTest : public PoolFaceTest {
 protected:
  void SetUp() override {
    PoolFaceTest::SetUp();
    bindWithClient();
    ASSERT_TRUE(bound()) << "the pool refused the test's own security object";
  }
  void bindWithClient() {
    const ComPtr<IDispatch> client =
        ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(make<security::ComponentSecurity>())));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = client.get();
    ASSERT_EQ(pool_->BindInit(v), S_OK);
  }
  bool bound() {
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(pool_->get_IsBound(&b), S_OK);
    return b == VARIANT_TRUE;
  }

  // scoped_ keeps a pointer to settings_, so it has to be declared after it: it is then built
  // later and destroyed earlier. Both exist before SetUp runs, so the pool and the security object
  // are created under these settings.
  const security::SecuritySettings settings_ =
      security::parseSettings(security::generateSettingsToml());
  const security::ScopedSettings scoped_{&settings_};
};

TEST_F(BoundPoolFaceTest, BindInitWithAValueThatHoldsNoObjectRaisesNothingAndLocks) {
  for (const OddCase& c : kOddValues) {
    SCOPED_TRACE(c.name);
    for (bool byVtable : {true, false}) {
      SCOPED_TRACE(byVtable ? "vtable" : "Invoke");
      // Every round needs an open pool, since the one before left it locked. Without the new bind,
      // the final check would pass even if the bad value had no effect.
      bindWithClient();
      ASSERT_TRUE(bound());
      VARIANT v;
      VariantInit(&v);
      c.make(v);
      SetErrorInfo(0, nullptr);
      EXCEPINFO excepInfo{};
      // The two routes differ in who handles the VARIANT: the vtable call hands it straight to the
      // method, while Invoke first unpacks it from the argument list.
      const HRESULT hr = byVtable
                             ? pool_->BindInit(v)
                             : invoke(idOf(L"BindInit"), DISPATCH_METHOD, {v}, nullptr, &excepInfo);
      EXPECT_EQ(hr, S_OK) << toUtf8(textOf(excepInfo.bstrDescription));
      SysFreeString(excepInfo.bstrSource);
      SysFreeString(excepInfo.bstrDescription);
      EXPECT_FALSE(bound()) << "a failed bind left the pool open";
    }
  }
  // Trying the fake as an object involves queries and references; a count of 1 at the end shows
  // that each one was released on both routes.
  EXPECT_EQ(unknownOnly()->refs(), 1u);
}

TEST_F(BoundPoolFaceTest, AKeyThatIsNoValueIsATypeMismatch) {
  for (const OddCase& c : kOddValues) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    c.make(v);
    EXCEPINFO excepInfo{};
    UniqueVariant result;
    std::vector<VARIANT> args{v};
    DISPPARAMS params{args.data(), nullptr, 1, 0};
    UINT argErr = 5;
    EXPECT_EQ(pool_->Invoke(idOf(L"CheckOut"), IID_NULL, 0, DISPATCH_PROPERTYGET, &params,
                            result.put(), &excepInfo, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    SysFreeString(excepInfo.bstrSource);
    SysFreeString(excepInfo.bstrDescription);
  }
}

TEST(SecurityFace, BindReplyGivenAValueThatIsNoTextReturnsEmpty) {
  const Ref<security::ComponentSecurity> core = make<security::ComponentSecurity>();
  const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(faceOf(*core));
  Bstr name(Text(u"BindReply"));
  LPOLESTR names[] = {name.get()};
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(face->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  for (const OddCase& c : kOddValues) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    c.make(v);
    DISPPARAMS params{&v, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_NULL;  // so that a result left unwritten shows
    EXCEPINFO excepInfo{};
    EXPECT_EQ(face->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &excepInfo, nullptr),
              S_OK)
        << toUtf8(textOf(excepInfo.bstrDescription));
    SysFreeString(excepInfo.bstrSource);
    SysFreeString(excepInfo.bstrDescription);
    EXPECT_EQ(result.vt, VT_EMPTY);
    VariantClear(&result);
  }
}

TEST_F(PoolFaceTest, UnknownNamesAndInternalMembersAreNotFound) {
  for (const wchar_t* name : {L"NoSuchMember", L"CheckAccess", L"ReleaseAll"}) {
    SCOPED_TRACE(testing::Message() << "name " << std::wstring(name).size());
    Bstr bstr(Text(reinterpret_cast<const char16_t*>(name)));
    LPOLESTR names[] = {bstr.get()};
    DISPID id = 0;
    EXPECT_EQ(pool_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
  }
}

TEST_F(PoolFaceTest, SupportsErrorInfoForItsOwnInterfaceAndIDispatchOnly) {
  const ComPtr<ISupportErrorInfo> support = pool_.as<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(__uuidof(_Pool)), S_OK);
  // The dual interface is its IDispatch too.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(__uuidof(_PooledObject)), S_FALSE);
}

TEST_F(PoolFaceTest, WithoutAnEmbeddedTypeLibraryGetTypeInfoSaysSo) {
  // This test program embeds no type library.
  UINT count = 0;
  ASSERT_EQ(pool_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  const HRESULT hr = pool_->GetTypeInfo(0, 0, info.put());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, E_NOTIMPL);
  EXPECT_FALSE(info);
}

// Receives the raw interface pointer without marshalling, so both calls reach the face directly
// instead of going through a proxy. The verdict goes back as the exit code, 0 for a pass, and the
// test's own thread does the asserting.
DWORD WINAPI callFromOtherThread(void* param) {
  auto* pool = static_cast<_Pool*>(param);
  VARIANT_BOOL secure = VARIANT_FALSE;
  const HRESULT vtable = pool->get_IsSecure(&secure);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excepInfo{};
  const HRESULT invoked = pool->Invoke(idl::Pool::IsSecure.id, IID_NULL, 0, DISPATCH_PROPERTYGET,
                                       &none, &result, &excepInfo, nullptr);
  SysFreeString(excepInfo.bstrSource);
  SysFreeString(excepInfo.bstrDescription);
  VariantClear(&result);
  // The refusal has two shapes: a vtable call returns RPC_E_WRONG_THREAD itself, while Invoke
  // returns DISP_E_EXCEPTION and carries that code in scode.
  return vtable == RPC_E_WRONG_THREAD && invoked == DISP_E_EXCEPTION &&
                 excepInfo.scode == RPC_E_WRONG_THREAD
             ? 0
             : 1;
}

TEST_F(PoolFaceTest, ACallFromAnotherThreadMeetsTheWrongThreadError) {
  HANDLE thread = CreateThread(nullptr, 0, &callFromOtherThread, pool_.get(), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 2;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
}

// BindReply of a security object's face, called from a thread of its own: the
// answer and the error object that thread is left with.
struct BindReplyOnOtherThread {
  IDispatch* face = nullptr;
  HRESULT hr = S_OK;
  ErrorObject error;
};
DWORD WINAPI bindReplyOnOtherThread(void* param) {
  auto* c = static_cast<BindReplyOnOtherThread*>(param);
  VARIANT arg;
  VariantInit(&arg);
  DISPPARAMS one{&arg, nullptr, 1, 0};
  EXCEPINFO info{};
  SetErrorInfo(0, nullptr);
  c->hr = c->face->Invoke(security::idl::ComponentSecurity::BindReply.id, IID_NULL, 0,
                          DISPATCH_METHOD, &one, nullptr, &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  c->error = takeErrorObject();  // the error object is the calling thread's
  return 0;
}

TEST(Faces, AFailedCallNamesItsInterfaceInTheErrorObject) {
  const Ref<pool::Pool> pool = make<pool::Pool>();
  const ComPtr<IDispatch> poolFace = ComPtr<IDispatch>::adopt(faceOf(*pool));
  ComPtr<_PooledObject> entry;
  {
    // An entry of its own: one no pool filed.
    const auto core = make<pool::PooledObject>();
    entry = ComPtr<IDispatch>::adopt(faceOf(*core)).as<_PooledObject>();
  }
  ASSERT_TRUE(entry);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(entry->get_Available(nullptr), E_POINTER);
  EXPECT_EQ(takeErrorObject().guid, __uuidof(_PooledObject));

  // A security object answers through IDispatch alone: BindReply from another
  // thread fails there. (BindReply with too many arguments is refused with the
  // code Invoke has for it, and leaves no error object.)
  const Ref<security::ComponentSecurity> security = make<security::ComponentSecurity>();
  const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(faceOf(*security));
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  DISPPARAMS params{args, nullptr, 3, 0};
  EXCEPINFO excepInfo{};
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(face->Invoke(security::idl::ComponentSecurity::BindReply.id, IID_NULL, 0,
                         DISPATCH_METHOD, &params, nullptr, &excepInfo, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_FALSE(takeErrorObject().present);

  BindReplyOnOtherThread call;
  call.face = face.get();
  HANDLE thread = CreateThread(nullptr, 0, &bindReplyOnOtherThread, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(call.error.present);
  EXPECT_EQ(call.error.guid, IID_IDispatch);
}

// The error-object protocol as a C++ caller follows it on a call through IDispatch
// with no EXCEPINFO: the raw failure, then ISupportErrorInfo asked for the
// interface the caller used, then the error object. Through the slot (a Long key)
// and through the member table (a Single one, which the slot does not take).
TEST_F(PoolFaceTest, ACallerOfInvokeWithoutExcepInfoFindsTheErrorObjectByTheProtocol) {
  const ComPtr<IDispatch> byName = pool_.as<IDispatch>();
  VARIANT keys[2] = {};
  keys[0].vt = VT_I4;
  keys[0].lVal = 7;
  keys[1].vt = VT_R4;
  keys[1].fltVal = 7;
  for (VARIANT& key : keys) {
    SCOPED_TRACE(key.vt);
    DISPPARAMS params{&key, nullptr, 1, 0};
    UniqueVariant result;
    SetErrorInfo(0, nullptr);
    const HRESULT hr = byName->Invoke(idl::Pool::Add.id, IID_NULL, 0, DISPATCH_METHOD, &params,
                                      result.put(), nullptr, nullptr);
    EXPECT_EQ(hr, kLockedHr);
    const ComPtr<ISupportErrorInfo> support = byName.as<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    ASSERT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK)
        << "the caller would drop the error object";
    const ErrorObject error = takeErrorObject();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.source, security::errors::kLocked.source);
    EXPECT_EQ(error.description, security::errors::kLocked.description);
  }
}

// A class factory that cannot make its object reports through an error object
// that names the factory's interface.
TEST(Faces, AFactoryThatCannotMakeItsObjectNamesIClassFactory) {
  static constexpr ServerClass kFailing[] = {
      {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "KpTest.Failing", "fails",
       []() -> ObjectRef { throw Error(kObjectErrorBase + 7, u"KpTest", u"cannot make it"); }}};
  const ServerDescription description{kFailing, {}, {}, {}, {}};
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", &clsid), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(description, clsid, IID_IClassFactory, factory.putVoid()), S_OK);
  ComPtr<IUnknown> made;
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, made.putVoid()),
            static_cast<HRESULT>(kObjectErrorBase + 7));
  EXPECT_FALSE(made);
  const ErrorObject error = takeErrorObject();
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.description, u"cannot make it");
  EXPECT_EQ(error.guid, IID_IClassFactory);
}

TEST(SecurityFace, APeerReachesTheFivePublicMembersByNameOnly) {
  const Ref<security::ComponentSecurity> core = make<security::ComponentSecurity>();
  const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(faceOf(*core));
  EXPECT_FALSE(face.as<_Pool>());
  EXPECT_TRUE(face.as<IUnknown>());
  struct NameCase {
    const wchar_t* name;
    bool found;
  };
  constexpr NameCase kNames[] = {
      {L"bindreply", true},        {L"ClassName", true}, {L"classversion", true},
      {L"ClassDescription", true}, {L"classid", true},   {L"VerifyAccess", false},
      {L"HandleBindInit", false},  {L"Encrypt", false},
  };
  for (const NameCase& c : kNames) {
    Bstr bstr(Text(reinterpret_cast<const char16_t*>(c.name)));
    SCOPED_TRACE(testing::Message() << "member #" << (&c - kNames));
    LPOLESTR names[] = {bstr.get()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(SUCCEEDED(face->GetIDsOfNames(IID_NULL, names, 1, 0, &id)), c.found);
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  UniqueVariant result;
  ASSERT_EQ(face->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(),
                         nullptr, nullptr),
            S_OK);
  EXPECT_EQ(textOf(result.get().bstrVal), u"KpPoolManager.ComponentSecurity");
  UINT count = 1;
  EXPECT_EQ(face->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace kp::platform::com
