// KpDataServices.dll as the pool meets it: registered by regsvr32 and made through
// the system's registration by its ProgID, every call crossing IDispatch. Locked
// until a client binds through the handshake; then an SQLite data source under a
// path beyond ASCII, driven by one statement a call with its parameters bound,
// that no statement can take past its own file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data.h"
#include "platform/com/foreign_object.h"
#include "platform/creation.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "support/com/data_peer_support.h"

namespace kp::peers {
namespace {

using platform::CallKind;
using platform::Error;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;

constexpr std::u16string_view kProgId = u"KpDataServices.Data";

HRESULT dataCanUnloadNow() {
  HMODULE dll = GetModuleHandleW(L"KpDataServices.dll");
  if (dll == nullptr) return E_UNEXPECTED;
  const auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  return fn != nullptr ? fn() : E_UNEXPECTED;
}

class DataPeerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings_ = new test::ProcessSettings();
    ASSERT_EQ(test::regsvr32(KP_DATA_DLL, false), 0u);
  }
  static void TearDownTestSuite() {
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    dir_ = folder_.path() + "\\Datenbest\xc3\xa4nde \xe2\x82\xac";
    ASSERT_TRUE(CreateDirectoryW(test::wide(dir_).c_str(), nullptr));
    source_ = dir_ + "\\kunden-\xc3\xbc.sqlite";
    ASSERT_TRUE(SetEnvironmentVariableW(L"KP_DATA_SOURCE", test::wide(source_).c_str()));
  }
  void TearDown() override { SetEnvironmentVariableW(L"KP_DATA_SOURCE", nullptr); }

  static ObjectRef created() { return platform::createObject(kProgId); }
  static ObjectRef bound() {
    ObjectRef peer = created();
    const auto client = platform::make<security::ComponentSecurity>();
    EXPECT_TRUE(client->bindComponent(peer, true));
    return peer;
  }
  static Variant get(const ObjectRef& o, std::u16string_view name) {
    return platform::call(o, name, CallKind::PropertyGet);
  }
  static Variant run(const ObjectRef& o, std::u16string_view name,
                     std::initializer_list<Variant> args) {
    return platform::call(o, name, CallKind::Method, args);
  }
  static Variant text(const std::string& utf8) { return Variant::text(platform::fromUtf8(utf8)); }
  // The number of the error f raised (0: none), and its description.
  static int32_t errorOf(const std::function<void()>& f, Text* description = nullptr) {
    try {
      f();
    } catch (const Error& e) {
      if (description != nullptr) *description = e.description();
      return e.number();
    }
    return 0;
  }

  static test::ProcessSettings* settings_;
  test::TempFolder folder_;
  std::string dir_;
  std::string source_;
};

test::ProcessSettings* DataPeerTest::settings_ = nullptr;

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

TEST_F(DataPeerTest, DataMembersAreLockedUntilAClientBindsThroughTheHandshake) {
  const ObjectRef peer = created();
  const std::string other = dir_ + "\\other.sqlite";
  struct Case {
    std::u16string_view member;
    std::vector<Variant> args;
  };
  const Case cases[] = {
      {u"IsConnected", {}},
      {u"CloseSource", {}},
      {u"DataSource", {}},
      {u"OpenSource", {text(other)}},
      {u"Execute", {Variant::text(u"CREATE TABLE t(v)")}},
      {u"Query", {Variant::text(u"SELECT 1")}},
  };
  const Error locked = security::lockedError();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.member));
    try {
      (void)platform::call(peer, c.member, CallKind::Method, c.args);
      ADD_FAILURE() << "a locked peer answered";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), locked.number());
      EXPECT_EQ(e.source(), locked.source());
      EXPECT_EQ(e.description(), locked.description());
    }
  }
  EXPECT_FALSE(test::fileExists(other));

  // Anything but an object that answers the challenge leaves it locked.
  const Variant refused[] = {Variant::missing(), Variant::text(u"let me in"), Variant::fromLong(7),
                             Variant::object(created())};
  for (const Variant& v : refused) {
    run(peer, u"BindInit", {v});
    EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
  }
  const auto client = platform::make<security::ComponentSecurity>();
  EXPECT_TRUE(client->bindComponent(peer, false));
  EXPECT_TRUE(get(peer, u"IsBound").toBoolean());
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
}

TEST_F(DataPeerTest, OpensItsSourceUnderANonAsciiPathAtCreationAndClosesIt) {
  const ObjectRef peer = bound();
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_EQ(platform::toUtf8(get(peer, u"DataSource").toText()), source_);
  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")}).toLong(), 0);
  EXPECT_EQ(
      run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES (?)"), Variant::text(u"one")})
          .toLong(),
      1);
  {
    test::Observer observer(source_);
    EXPECT_EQ(observer.rows("SELECT v FROM t"), "one");
  }
  EXPECT_FALSE(test::renamable(source_)) << "the open source could be renamed";

  run(peer, u"CloseSource", {});
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
  EXPECT_TRUE(test::renamable(source_)) << "the closed source is still held open";
  EXPECT_EQ(errorOf([&] { (void)run(peer, u"Query", {Variant::text(u"SELECT 1")}); }),
            Data::kNotConnectedError);
  run(peer, u"CloseSource", {});  // closing twice is harmless
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());

  const std::string second = dir_ + "\\zweite-\xc3\xa9.sqlite";
  run(peer, u"OpenSource", {text(second)});
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_TRUE(test::fileExists(second));
}

TEST_F(DataPeerTest, ParametersAreBoundNeverSpliced) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(k INTEGER, v)")});
  const Text attack = u"x'); DROP TABLE t; --";
  struct Case {
    const char* name;
    Variant value;
    std::string stored;
  };
  const Case cases[] = {
      {"injection attempt", Variant::text(attack), "x'); DROP TABLE t; --"},
      {"quote", Variant::text(u"O'Brien"), "O'Brien"},
      {"non-ASCII", Variant::text(u"gr\u00fc\u00dfe \u20ac"),
       "gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},
      {"Long", Variant::fromLong(-42), "-42"},
      {"Double", Variant::fromDouble(2.5), "2.5"},
      {"Boolean", Variant::boolean(true), "-1"},
      {"Null", Variant::null(), "NULL"},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++k;
    EXPECT_EQ(
        run(peer, u"Execute",
            {Variant::text(u"INSERT INTO t(k, v) VALUES (?, ?)"), Variant::fromLong(k), c.value})
            .toLong(),
        1);
    test::Observer observer(source_);
    EXPECT_EQ(observer.rows(("SELECT v FROM t WHERE k = " + std::to_string(k)).c_str()), c.stored);
  }
  EXPECT_EQ(
      run(peer, u"Query", {Variant::text(u"SELECT v FROM t WHERE k = ?"), Variant::fromLong(1)}),
      Variant::text(attack));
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

// Every refusal leaves the source as it was, open on the same file, and makes no
// other file, whatever form that file's name takes.
TEST_F(DataPeerTest, RefusesWhatWouldRunMoreThanOneStatementOrReachAnotherFile) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")});
  run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES ('kept')")});
  const std::string refused = "The statement was refused";
  struct Case {
    const char* name;
    std::u16string_view member;
    std::vector<Variant> args;
    std::string says;
    std::string file;  // must not appear
  };
  const Case cases[] = {
      {"two statements",
       u"Execute",
       {Variant::text(u"DELETE FROM t; DROP TABLE t")},
       "Only one SQL statement",
       ""},
      {"two statements by Query",
       u"Query",
       {Variant::text(u"SELECT 1; DELETE FROM t")},
       "Only one SQL statement",
       ""},
      {"a parameter left unbound",
       u"Execute",
       {Variant::text(u"DELETE FROM t WHERE v = ?")},
       "takes 1 parameters",
       ""},
      {"a parameter with no place",
       u"Execute",
       {Variant::text(u"DELETE FROM t"), Variant::text(u"kept")},
       "but 1 were given",
       ""},
      {"a URI as source",
       u"OpenSource",
       {text("file:" + dir_ + "\\uri.sqlite?mode=rwc")},
       "not a URI",
       dir_ + "\\uri.sqlite"},
      {"a URI in capitals",
       u"OpenSource",
       {text("FILE:" + dir_ + "\\caps.sqlite")},
       "not a URI",
       dir_ + "\\caps.sqlite"},
      {"a folder as source", u"OpenSource", {text(dir_)}, "Cannot open the data source", ""},
      {"ATTACH a file",
       u"Execute",
       {text("ATTACH '" + dir_ + "\\other.sqlite' AS other")},
       refused,
       dir_ + "\\other.sqlite"},
      {"ATTACH a URI",
       u"Query",
       {text("ATTACH 'file:" + dir_ + "\\attached.sqlite?mode=rwc' AS other")},
       refused,
       dir_ + "\\attached.sqlite"},
      {"ATTACH a bound name",
       u"Execute",
       {Variant::text(u"ATTACH ? AS other"), text(dir_ + "\\bound.sqlite")},
       refused,
       dir_ + "\\bound.sqlite"},
      {"ATTACH a built name",
       u"Execute",
       {text("ATTACH '" + dir_ + "\\' || 'built.sqlite' AS other")},
       refused,
       dir_ + "\\built.sqlite"},
      {"VACUUM INTO",
       u"Execute",
       {text("VACUUM INTO '" + dir_ + "\\copy.sqlite'")},
       refused,
       dir_ + "\\copy.sqlite"},
      {"VACUUM INTO by Query",
       u"Query",
       {text("VACUUM main INTO '" + dir_ + "\\query.sqlite'")},
       refused,
       dir_ + "\\query.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)platform::call(peer, c.member, CallKind::Method, c.args);
      ADD_FAILURE() << "the call ran";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), Data::kDataSourceError);
      EXPECT_EQ(e.source(), u"KpDataServices.Data");
      EXPECT_NE(platform::toUtf8(e.description()).find(c.says), std::string::npos)
          << platform::toUtf8(e.description());
    }
    if (!c.file.empty()) {
      EXPECT_FALSE(test::fileExists(c.file));
    }
    // Refused, an open source stays open rather than being lost.
    EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
    EXPECT_EQ(platform::toUtf8(get(peer, u"DataSource").toText()), source_);
  }
  // The source itself is untouched and usable, VACUUM in place included.
  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"VACUUM")}).toLong(), 0);
  EXPECT_EQ(run(peer, u"Query", {Variant::text(u"SELECT group_concat(v) FROM t")}),
            Variant::text(u"kept"));
}

}  // namespace
}  // namespace kp::peers
