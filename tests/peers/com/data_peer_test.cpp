// KpDataServices.dll as only Windows has it: registered by regsvr32, made in the
// DLL by its ProgID and unloaded when the last peer goes, and a parameter handed
// over as a client may build it through IDispatch. The rest of the peer's tests
// are data_test.cpp's, on both bindings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data.h"
#include "peers/data_fixture.h"
#include "platform/com/foreign_object.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "support/com/data_peer_support.h"
#include "support/com/registration.h"

namespace kp::peers {
namespace {

using platform::CallKind;
using platform::Error;
using platform::ObjectRef;
using platform::Variant;

HRESULT dataCanUnloadNow() {
  return test::dllCanUnloadNow(L"KpDataServices.dll");
}

class DataPeerTest : public test::DataFixture {};

TEST_F(DataPeerTest, Regsvr32RegistersTheClassAndTheProgIdMakesItInTheDll) {
  const std::wstring clsid = L"CLSID\\" + test::wide(Data::kClsid);
  EXPECT_NE(test::classesValue(clsid + L"\\InprocServer32", nullptr).find(L"KpDataServices.dll"),
            std::wstring::npos);
  EXPECT_EQ(test::classesValue(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(test::classesValue(clsid + L"\\ProgID", nullptr), L"KpDataServices.Data");
  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(L"KpDataServices.Data", &byProgId), S_OK);
  EXPECT_EQ(byProgId, test::clsidOf(Data::kClsid));

  {
    const ObjectRef peer = created();
    EXPECT_EQ(get(peer, u"ClassName").toText(), u"KpDataServices.Data");
    EXPECT_TRUE(get(peer, u"IsSecure").toBoolean());
    EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
    EXPECT_EQ(dataCanUnloadNow(), S_FALSE) << "a live peer let its library unload";
  }
  EXPECT_EQ(dataCanUnloadNow(), S_OK);

  ASSERT_EQ(test::regsvr32(KP_DATA_DLL, true), 0u);
  EXPECT_EQ(test::classesValue(L"KpDataServices.Data\\CLSID", nullptr), L"<none>");
  EXPECT_EQ(errorOf([] { (void)created(); }), platform::errc::kCannotCreateObject);
  ASSERT_EQ(test::regsvr32(KP_DATA_DLL, false), 0u);
  EXPECT_TRUE(get(created(), u"IsSecure").toBoolean());
}

// A parameter no SQL value stands for, handed over as a client may build it: the
// type mismatch, through IDispatch, and the process goes on.
TEST_F(DataPeerTest, AParameterThatIsNoValueIsATypeMismatch) {
  const ObjectRef peer = bound();
  IDispatch* dispatch = platform::com::ForeignObject::dispatchOf(*peer);
  ASSERT_NE(dispatch, nullptr);
  DISPID query = DISPID_UNKNOWN;
  std::wstring name = L"Query";
  LPOLESTR names[] = {name.data()};
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &query), S_OK);

  static VARIANT self;
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  static std::vector<VARIANT> chain(100000);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].vt = VT_BYREF | VT_VARIANT;
    chain[i].pvarVal = &chain[i + 1];
  }
  chain.back().vt = VT_I4;
  static SAFEARRAY* const array = SafeArrayCreateVector(VT_I4, 0, 2);
  struct Case {
    const char* name;
    VARIANT value;
  };
  Case cases[] = {{"a reference to itself", {}}, {"a chain of references", {}}, {"an array", {}}};
  cases[0].value = self;
  cases[1].value.vt = VT_BYREF | VT_VARIANT;
  cases[1].value.pvarVal = &chain.front();
  cases[2].value.vt = VT_ARRAY | VT_I4;
  cases[2].value.parray = array;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT args[2];
    args[0] = c.value;  // Invoke has the last argument first
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"SELECT ?");
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    EXPECT_EQ(
        dispatch->Invoke(query, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, nullptr),
        DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<uint32_t>(info.scode), 0x800A000Du);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(args[1].bstrVal);
    VariantClear(&result);
  }
}

}  // namespace
}  // namespace kp::peers
