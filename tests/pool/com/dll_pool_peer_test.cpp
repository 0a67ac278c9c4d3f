// KpPoolManager.dll and the test peers of KpTestPeer.dll in one process, both
// registered by regsvr32 and sharing one private settings file: a pool bound from
// the test's own security object, then Add creating the peer by ProgID, binding to
// it and filing it, the reads and check-outs handing out the very pointer the peer
// made, Remove and Clear closing sources, the pool's end closing none, the bind
// and close faults of the peers, the start-up failure with no peer to create, and
// the unload answer while an entry outlives its pool. Through the _Pool vtable and
// through IDispatch by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "kp/idl_ids.h"
#include "peers/fault_peers/fault_peers.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/unique_variant.h"
#include "platform/com/values.h"
#include "platform/files.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "security/settings.h"
#include "support/com/error_info.h"
#include "support/com/registration.h"
#include "support/com/test_files.h"
#include "support/com/variant_args.h"

namespace kp::platform::com {
namespace {

using test::boolArg;
using test::longArg;
using test::objectArg;
using test::faults::Fault;
using test::faults::faultClass;

constexpr char kBound[] = "IsSecure,BindInit,IsBound";

std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// Points "KpDataServices.Data" at another class id, as a test asks the pool to
// create one of the fault peers; the peer registered under it comes back after.
bool mapDataServicesTo(std::string_view clsid) {
  const std::wstring value = wide(clsid);
  return RegSetValueW(HKEY_CLASSES_ROOT, L"KpDataServices.Data\\CLSID", REG_SZ, value.c_str(),
                      static_cast<DWORD>(value.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

class PeerAs {
 public:
  explicit PeerAs(Fault fault) { EXPECT_TRUE(mapDataServicesTo(faultClass(fault).clsid)); }
  PeerAs(const PeerAs&) = delete;
  PeerAs& operator=(const PeerAs&) = delete;
  ~PeerAs() { EXPECT_TRUE(mapDataServicesTo(faultClass(Fault::Good).clsid)); }
};

// The result of a late-bound call, with the error it raised.
struct Invoked {
  HRESULT hr = E_FAIL;
  UniqueVariant result;
  ErrorInfo error;
};

// A call by member name, through GetIDsOfNames and Invoke, as a script client
// makes it. args are in the member's order.
Invoked invoke(IDispatch* target, const wchar_t* name, WORD flags,
               std::initializer_list<VARIANT> args = {}) {
  Invoked out;
  std::wstring member = name;
  LPOLESTR names[] = {member.data()};
  DISPID id = DISPID_UNKNOWN;
  out.hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(out.hr)) return out;
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO info{};
  UINT argErr = 0;
  out.hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out.result.put(),
                          &info, &argErr);
  if (out.hr == DISP_E_EXCEPTION) out.error = errorFromCall(out.hr, info);
  return out;
}

// The IDispatch a call answered, or null.
IDispatch* dispatchIn(const Invoked& call) {
  return call.result.type() == VT_DISPATCH ? call.result.get().pdispVal : nullptr;
}

std::string callLog(IDispatch* peer) {
  const Invoked got = invoke(peer, L"CallLog", DISPATCH_PROPERTYGET);
  if (FAILED(got.hr) || got.result.type() != VT_BSTR) return "<unreadable>";
  return test::narrow(got.result.get().bstrVal);
}
LONG closes(IDispatch* peer) {
  const Invoked got = invoke(peer, L"Closes", DISPATCH_PROPERTYGET);
  return SUCCEEDED(got.hr) && got.result.type() == VT_I4 ? got.result.get().lVal : -1;
}
// The pointer the peer itself hands out, as its own library made it.
ComPtr<IDispatch> selfOf(IDispatch* peer) {
  const Invoked got = invoke(peer, L"Self", DISPATCH_PROPERTYGET);
  return ComPtr<IDispatch>(dispatchIn(got));
}

// One of the DLL's exports, as the system finds it.
template <class Fn>
Fn exported(const wchar_t* dll, const char* name) {
  HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
LONG peerCounter(const char* name) {
  const auto fn = exported<LONG(WINAPI*)()>(L"KpTestPeer.dll", name);
  return fn != nullptr ? fn() : -1;
}
LONG peersAlive() {
  return peerCounter(test::faults::kAliveExport);
}
LONG sourcesClosed() {
  return peerCounter(test::faults::kClosesExport);
}
HRESULT poolCanUnloadNow() {
  const auto fn = exported<HRESULT(STDAPICALLTYPE*)()>(L"KpPoolManager.dll", "DllCanUnloadNow");
  return fn != nullptr ? fn() : E_UNEXPECTED;
}

CLSID clsidOf(std::string_view text) {
  CLSID id{};
  CLSIDFromString(wide(text).c_str(), &id);
  return id;
}

class PoolPeerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    settingsFolder_ = new test::TempFolder();
    const std::string path = settingsFolder_->path() + "\\kpsecurity.toml";
    writePrivateFile(path, security::generateSettingsToml());
    ASSERT_NE(SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", test::wide(path).c_str()), 0);
    ASSERT_EQ(test::regsvr32(KP_POOL_DLL, false), 0u);
    ASSERT_EQ(test::regsvr32(KP_PEER_DLL, false), 0u);
    // Held for the whole run, so the counters can be read before the first peer.
    ASSERT_NE(LoadLibraryW(KP_PEER_DLL), nullptr);
  }
  static void TearDownTestSuite() {
    delete settingsFolder_;
    settingsFolder_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(_Pool), pool_.putVoid()),
              S_OK);
    ASSERT_EQ(pool_->BindInit(objectArg(client_.get())), S_OK);
    VARIANT_BOOL bound = VARIANT_FALSE;
    ASSERT_EQ(pool_->get_IsBound(&bound), S_OK);
    ASSERT_EQ(bound, VARIANT_TRUE) << "the pool refused the test's own security object";
  }
  void TearDown() override {
    pool_.reset();
    EXPECT_EQ(peersAlive(), 0) << "peers left alive";
  }

  ComPtr<IDispatch> add(LONG key) {
    ComPtr<IDispatch> added;
    EXPECT_EQ(pool_->Add(&key, added.put()), S_OK);
    return added;
  }
  ComPtr<_PooledObject> entry(LONG key) {
    ComPtr<_PooledObject> got;
    EXPECT_EQ(pool_->get_PooledObject(&key, got.put()), S_OK);
    return got;
  }
  bool available(LONG key) {
    VARIANT_BOOL b = VARIANT_FALSE;
    const ComPtr<_PooledObject> e = entry(key);
    EXPECT_TRUE(e && e->get_Available(&b) == S_OK);
    return b == VARIANT_TRUE;
  }
  ComPtr<IDispatch> object(LONG key, VARIANT_BOOL* bCheckOut) {
    ComPtr<IDispatch> got;
    EXPECT_EQ(pool_->get_Object(&key, bCheckOut, got.put()), S_OK);
    return got;
  }
  bool remove(LONG key) {
    VARIANT_BOOL removed = VARIANT_FALSE;
    EXPECT_EQ(pool_->Remove(&key, &removed), S_OK);
    return removed == VARIANT_TRUE;
  }

  // The client side of the pool's bind: one of the core's security objects, which
  // answers BindReply through its face.
  static ComPtr<IDispatch> makeClient() {
    const security::SecurityRef security = make<security::ComponentSecurity>();
    return ComPtr<IDispatch>::adopt(dispatchOf(ObjectRef(security)));
  }

  static test::TempFolder* settingsFolder_;
  const ComPtr<IDispatch> client_ = makeClient();
  ComPtr<_Pool> pool_;
};

test::TempFolder* PoolPeerTest::settingsFolder_ = nullptr;

TEST_F(PoolPeerTest, AddBindsThePeerAndEveryReadHandsOutThePointerThePeerMade) {
  const ComPtr<IDispatch> added = add(7);
  ASSERT_TRUE(added);
  EXPECT_EQ(callLog(added.get()), kBound);
  EXPECT_EQ(peersAlive(), 1);
  const ComPtr<IDispatch> self = selfOf(added.get());
  EXPECT_EQ(added.get(), self.get());

  const ComPtr<_PooledObject> e = entry(7);
  ASSERT_TRUE(e);
  LONG key = 0;
  VARIANT_BOOL free = VARIANT_FALSE, instantiated = VARIANT_FALSE;
  ASSERT_EQ(e->get_SequenceKey(&key), S_OK);
  ASSERT_EQ(e->get_Available(&free), S_OK);
  ASSERT_EQ(e->get_IsInstantiated(&instantiated), S_OK);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(free, VARIANT_TRUE);
  EXPECT_EQ(instantiated, VARIANT_TRUE);
  ComPtr<IDispatch> ofEntry;
  ASSERT_EQ(e->get_Object(ofEntry.put()), S_OK);
  EXPECT_EQ(ofEntry.get(), self.get());

  VARIANT_BOOL checkOut = VARIANT_TRUE;
  EXPECT_EQ(object(7, nullptr).get(), self.get());
  EXPECT_EQ(object(7, &checkOut).get(), self.get());
  EXPECT_TRUE(available(7)) << "Object with bCheckOut checked the entry out";
  LONG seven = 7;
  ComPtr<IDispatch> out;
  ASSERT_EQ(pool_->get_CheckOut(&seven, out.put()), S_OK);
  EXPECT_EQ(out.get(), self.get());
  // The pool only called the contract members; the reads above called nothing.
  EXPECT_EQ(callLog(added.get()), kBound);
}

TEST_F(PoolPeerTest, CheckOutAndCheckInMoveTheEntryBetweenItsStates) {
  const ComPtr<IDispatch> added = add(7);
  ASSERT_TRUE(added);
  LONG key = 7;
  ComPtr<IDispatch> out;
  ASSERT_EQ(pool_->get_CheckOut(&key, out.put()), S_OK);
  EXPECT_EQ(out.get(), added.get());
  EXPECT_FALSE(available(7));
  ASSERT_EQ(pool_->get_CheckOut(&key, out.put()), S_OK);
  EXPECT_FALSE(out) << "a checked-out entry was lent out twice";
  // Object hands out a checked-out entry's object and leaves it checked out.
  VARIANT_BOOL checkOut = VARIANT_FALSE;
  EXPECT_EQ(object(7, &checkOut).get(), added.get());
  EXPECT_FALSE(available(7));
  ASSERT_EQ(pool_->CheckIn(&key), S_OK);
  EXPECT_TRUE(available(7));
  ASSERT_EQ(pool_->CheckIn(&key), S_OK);
  EXPECT_TRUE(available(7));
  EXPECT_EQ(key, 7) << "the key passed by reference was written";
}

TEST_F(PoolPeerTest, AKeyNotInThePoolIsNothingForObjectAndNotFoundForTheRest) {
  const ComPtr<IDispatch> added = add(7);
  EXPECT_FALSE(object(8, nullptr));
  const HRESULT notFound = hresultOf(errc::kInvalidProcedureCall);
  LONG key = 8;
  ComPtr<IDispatch> out;
  ComPtr<_PooledObject> e;
  EXPECT_EQ(pool_->get_CheckOut(&key, out.put()), notFound);
  EXPECT_EQ(pool_->CheckIn(&key), notFound);
  EXPECT_EQ(pool_->get_PooledObject(&key, e.put()), notFound);
  EXPECT_FALSE(out || e);
}

// How a call's Long and Boolean arguments travel. Invoke takes an argument of the
// slot's own type (or one that widens to it, or a Long as a Double) straight to
// the vtable slot; any other, and any argument given by name, goes through the
// member table. Both ways must answer alike.
enum class Travel { Long, LongByRef, VariantByRef, Integer, Double, DoubleByRef, DoubleByName };

// One Invoke by dispatch id with args (in the member's order, Nothing for a
// Boolean left out), described whole: its HRESULT, its result, its EXCEPINFO and
// the error object it left.
std::string invokeDescribed(IDispatch* pool, DISPID id, WORD flags, Travel travel,
                            std::initializer_list<std::optional<LONG>> longs,
                            std::optional<bool> flag = std::nullopt) {
  std::vector<LONG> keys;
  std::vector<VARIANT> held(longs.size() + 1);  // what a by-reference argument points at
  std::vector<VARIANT> args;
  for (const auto& l : longs) keys.push_back(l.value_or(0));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    VARIANT v;
    VariantInit(&v);
    switch (travel) {
      case Travel::Long:
        v = longArg(keys[i]);
        break;
      case Travel::LongByRef:
        v.vt = VT_I4 | VT_BYREF;
        v.plVal = &keys[i];
        break;
      case Travel::VariantByRef:
        held[i] = longArg(keys[i]);
        v.vt = VT_VARIANT | VT_BYREF;
        v.pvarVal = &held[i];
        break;
      case Travel::Integer:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(keys[i]);
        break;
      case Travel::Double:
      case Travel::DoubleByName:
        v.vt = VT_R8;
        v.dblVal = keys[i];
        break;
      case Travel::DoubleByRef:
        held[i].vt = VT_R8;
        held[i].dblVal = keys[i];
        v.vt = VT_R8 | VT_BYREF;
        v.pdblVal = &held[i].dblVal;
        break;
    }
    args.push_back(v);
  }
  if (flag) {
    VARIANT b = boolArg(*flag);
    // A Boolean as a Long goes through the member table, and reads the same.
    if (travel == Travel::DoubleByName) b = longArg(*flag ? -1 : 0);
    args.push_back(b);
  }
  std::reverse(args.begin(), args.end());
  // By name, every argument names its position (rgvarg has the last first).
  std::vector<DISPID> names;
  for (std::size_t i = 0; i < args.size(); ++i)
    names.push_back(static_cast<DISPID>(args.size() - 1 - i));
  const bool byName = travel == Travel::DoubleByName && !args.empty();
  DISPPARAMS params{args.data(), byName ? names.data() : nullptr, static_cast<UINT>(args.size()),
                    byName ? static_cast<UINT>(args.size()) : 0};
  UniqueVariant result;
  EXCEPINFO info{};
  UINT argErr = 77;
  const HRESULT hr =
      pool->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.put(), &info, &argErr);
  std::string out = "hr " + std::to_string(hr) + ", argErr " + std::to_string(argErr) + ", vt " +
                    std::to_string(result.type());
  const VARIANT& r = result.get();
  if (r.vt == VT_DISPATCH) out += r.pdispVal != nullptr ? " object" : " Nothing";
  if (r.vt == VT_BOOL || r.vt == VT_I4)
    out += " " + std::to_string(r.vt == VT_BOOL ? r.boolVal : r.lVal);
  if (r.vt == VT_BSTR) out += " " + test::narrow(r.bstrVal);
  const auto text = [](BSTR b) { return b != nullptr ? test::narrow(b) : std::string("-"); };
  out += ", scode " + std::to_string(info.scode) + " " + text(info.bstrSource) + ": " +
         text(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  const test::ErrorObject left = test::takeErrorObject();
  if (left.present) out += ", error object " + toUtf8(left.description);
  return out;
}

TEST_F(PoolPeerTest, InvokeAnswersAlikeThroughTheSlotAndThroughTheMemberTable) {
  using ids = kp::idl::Pool;
  constexpr WORD kGet = DISPATCH_PROPERTYGET;
  constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // as scripts call
  // One use of a pool, step by step, with every answer kind: an object, Nothing, a
  // Boolean, a text, no value, and raised errors.
  const auto use = [&](IDispatch* pool, Travel travel) {
    std::vector<std::string> steps;
    const auto step = [&](DISPID id, WORD flags, std::initializer_list<std::optional<LONG>> keys,
                          std::optional<bool> flag = std::nullopt) {
      steps.push_back(invokeDescribed(pool, id, flags, travel, keys, flag));
    };
    step(ids::Add.id, kCall, {5});
    step(ids::Add.id, kCall, {5});  // a duplicate key
    step(ids::CheckOut.id, kGet, {5});
    step(ids::CheckOut.id, kGet, {5});  // lent out already: Nothing
    step(ids::Object.id, kGet, {5}, true);
    step(ids::Object.id, kGet, {9});
    step(ids::CheckIn.id, kCall, {5});
    step(ids::CheckOut.id, kGet, {9});  // no such key
    step(ids::PooledObject.id, kGet, {5});
    step(ids::IsBound.id, kGet, {});
    step(ids::ClassName.id, kGet, {});
    step(ids::Remove.id, kCall, {9});
    step(ids::Remove.id, kCall, {5});
    step(ids::Clear.id, kCall, {});
    return steps;
  };
  const auto boundPool = [&] {
    ComPtr<IDispatch> pool;
    EXPECT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, pool.putVoid()),
              S_OK);
    EXPECT_EQ(invoke(pool.get(), L"BindInit", DISPATCH_METHOD, {objectArg(client_.get())}).hr,
              S_OK);
    return pool;
  };
  const std::vector<std::string> throughTable = use(boundPool().get(), Travel::DoubleByName);
  for (Travel travel : {Travel::Long, Travel::LongByRef, Travel::VariantByRef, Travel::Integer,
                        Travel::Double, Travel::DoubleByRef}) {
    EXPECT_EQ(use(boundPool().get(), travel), throughTable)
        << "keys traveling as " << static_cast<int>(travel);
  }
}

TEST_F(PoolPeerTest, ClearClosesAndEmptiesWhileThePoolsEndClosesNothing) {
  std::vector<ComPtr<IDispatch>> peers;
  for (LONG key : {3, 1, 2}) peers.push_back(add(key));
  ASSERT_EQ(pool_->Clear(), S_OK);
  for (const auto& p : peers) EXPECT_EQ(closes(p.get()), 1);
  for (LONG key : {1, 2, 3}) EXPECT_FALSE(object(key, nullptr));
  peers.clear();
  EXPECT_EQ(peersAlive(), 0);

  // Filled again and let go of: every peer released, none closed.
  const LONG closedBefore = sourcesClosed();
  for (LONG key : {1, 2, 3}) add(key);
  const ComPtr<IDispatch> held = add(4);
  EXPECT_EQ(peersAlive(), 4);
  pool_.reset();
  EXPECT_EQ(peersAlive(), 1);
  EXPECT_EQ(sourcesClosed(), closedBefore);
  EXPECT_EQ(callLog(held.get()), kBound);
}

TEST_F(PoolPeerTest, ByNameTheSameUseHandsOutTheSamePointers) {
  // A pool of its own, bound by name too.
  ComPtr<IDispatch> pool;
  ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IDispatch, pool.putVoid()),
            S_OK);
  EXPECT_EQ(invoke(pool.get(), L"bindinit", DISPATCH_METHOD, {objectArg(client_.get())}).hr, S_OK);
  const Invoked bound = invoke(pool.get(), L"IsBound", DISPATCH_PROPERTYGET);
  ASSERT_EQ(bound.result.type(), VT_BOOL);
  ASSERT_EQ(bound.result.get().boolVal, VARIANT_TRUE);

  const Invoked added = invoke(pool.get(), L"Add", DISPATCH_METHOD, {longArg(7)});
  ASSERT_EQ(added.hr, S_OK);
  IDispatch* peer = dispatchIn(added);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(callLog(peer), kBound);
  EXPECT_EQ(selfOf(peer).get(), peer);

  struct Read {
    const char* what;
    const wchar_t* member;
    std::vector<VARIANT> args;
  };
  const Read reads[] = {
      {"Object", L"Object", {longArg(7)}},
      {"Object, bCheckOut", L"Object", {longArg(7), boolArg(true)}},
      {"CheckOut", L"checkout", {longArg(7)}},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    Invoked got;
    if (r.args.size() == 1) {
      got = invoke(pool.get(), r.member, DISPATCH_PROPERTYGET, {r.args[0]});
    } else {
      got = invoke(pool.get(), r.member, DISPATCH_PROPERTYGET, {r.args[0], r.args[1]});
    }
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(dispatchIn(got), peer);
  }

  const Invoked e = invoke(pool.get(), L"PooledObject", DISPATCH_PROPERTYGET, {longArg(7)});
  IDispatch* entry = dispatchIn(e);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(dispatchIn(invoke(entry, L"Object", DISPATCH_PROPERTYGET)), peer);
  const Invoked key = invoke(entry, L"SequenceKey", DISPATCH_PROPERTYGET);
  ASSERT_EQ(key.result.type(), VT_I4);
  EXPECT_EQ(key.result.get().lVal, 7);
  const Invoked free = invoke(entry, L"Available", DISPATCH_PROPERTYGET);
  ASSERT_EQ(free.result.type(), VT_BOOL);
  EXPECT_EQ(free.result.get().boolVal, VARIANT_FALSE) << "CheckOut above left it available";
  EXPECT_EQ(invoke(pool.get(), L"CheckIn", DISPATCH_METHOD, {longArg(7)}).hr, S_OK);

  const Invoked removed = invoke(pool.get(), L"Remove", DISPATCH_METHOD, {longArg(7)});
  ASSERT_EQ(removed.result.type(), VT_BOOL);
  EXPECT_EQ(removed.result.get().boolVal, VARIANT_TRUE);
  EXPECT_EQ(callLog(peer), kBound + std::string(",IsConnected,CloseSource"));
  EXPECT_EQ(closes(peer), 1);

  const Invoked again = invoke(pool.get(), L"Add", DISPATCH_METHOD, {longArg(8)});
  ASSERT_NE(dispatchIn(again), nullptr);
  EXPECT_EQ(invoke(pool.get(), L"Clear", DISPATCH_METHOD).hr, S_OK);
  EXPECT_EQ(closes(dispatchIn(again)), 1);
  EXPECT_EQ(dispatchIn(invoke(pool.get(), L"Object", DISPATCH_PROPERTYGET, {longArg(8)})), nullptr);
}

// A call with named arguments as VB makes it: the member's name and the argument
// names asked for at once, then the values given at the positions they answered.
struct NamedCall {
  HRESULT names = E_FAIL;
  std::vector<DISPID> ids;
  HRESULT hr = E_FAIL;
  UniqueVariant result;
  UINT argErr = 0xFFFF;
};

NamedCall invokeNamed(IDispatch* target, const wchar_t* member, WORD flags,
                      std::vector<VARIANT> positional,
                      std::vector<std::pair<const wchar_t*, VARIANT>> named) {
  NamedCall out;
  std::vector<std::wstring> strings{member};
  for (const auto& [name, value] : named) strings.emplace_back(name);
  std::vector<LPOLESTR> names;
  for (std::wstring& n : strings) names.push_back(n.data());
  out.ids.assign(names.size(), 0);
  out.names = target->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                    LOCALE_USER_DEFAULT, out.ids.data());
  if (FAILED(out.names)) return out;
  // Invoke takes the named arguments first, then the positional ones last first.
  std::vector<VARIANT> args;
  std::vector<DISPID> namedIds(out.ids.begin() + 1, out.ids.end());
  for (const auto& [name, value] : named) args.push_back(value);
  args.insert(args.end(), positional.rbegin(), positional.rend());
  DISPPARAMS params{args.data(), namedIds.empty() ? nullptr : namedIds.data(),
                    static_cast<UINT>(args.size()), static_cast<UINT>(namedIds.size())};
  EXCEPINFO info{};
  out.hr = target->Invoke(out.ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                          out.result.put(), &info, &out.argErr);
  if (out.hr == DISP_E_EXCEPTION) errorFromCall(out.hr, info);  // frees its strings
  return out;
}

TEST_F(PoolPeerTest, NamedArgumentsInAnyOrderAfterAnyPositionalOnes) {
  const ComPtr<IDispatch> added = add(7);
  ASSERT_TRUE(added);
  IDispatch* pool = pool_.as<IDispatch>().get();
  struct Case {
    const char* what;
    std::vector<VARIANT> positional;
    std::vector<std::pair<const wchar_t*, VARIANT>> named;
    bool found;  // the entry of key 7 is the answer, else Nothing
  };
  const Case cases[] = {
      {"lSequenceKey:=7", {}, {{L"lSequenceKey", longArg(7)}}, true},
      {"bCheckOut first", {}, {{L"bCheckOut", boolArg(true)}, {L"lSequenceKey", longArg(7)}}, true},
      {"bCheckOut last", {}, {{L"lSequenceKey", longArg(7)}, {L"bCheckOut", boolArg(false)}}, true},
      {"a positional key, then bCheckOut:=", {longArg(7)}, {{L"BCHECKOUT", boolArg(true)}}, true},
      {"names in any case", {}, {{L"LSEQUENCEKEY", longArg(7)}}, true},
      {"another key by name", {}, {{L"lSequenceKey", longArg(8)}}, false},
      {"another key by name, bCheckOut first",
       {},
       {{L"bCheckOut", boolArg(true)}, {L"lSequenceKey", longArg(8)}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NamedCall got = invokeNamed(pool, L"Object", DISPATCH_PROPERTYGET, c.positional, c.named);
    ASSERT_EQ(got.names, S_OK);
    EXPECT_EQ(got.ids[0], idl::Pool::Object.id);
    for (std::size_t i = 0; i < c.named.size(); ++i) {
      // bCheckOut is the second parameter, lSequenceKey the first.
      const bool checkOut = std::towlower(c.named[i].first[0]) == L'b';
      EXPECT_EQ(got.ids[i + 1], checkOut ? 1 : 0);
    }
    ASSERT_EQ(got.hr, S_OK);
    ASSERT_EQ(got.result.type(), VT_DISPATCH);
    EXPECT_EQ(got.result.get().pdispVal, c.found ? added.get() : nullptr);
  }
  // A method by name: CheckOut then CheckIn of the key given by name.
  EXPECT_EQ(
      invokeNamed(pool, L"CheckOut", DISPATCH_PROPERTYGET, {}, {{L"lSequenceKey", longArg(7)}}).hr,
      S_OK);
  EXPECT_FALSE(available(7));
  EXPECT_EQ(invokeNamed(pool, L"CheckIn", DISPATCH_METHOD, {}, {{L"lSequenceKey", longArg(7)}}).hr,
            S_OK);
  EXPECT_TRUE(available(7));
}

TEST_F(PoolPeerTest, ANameThatIsNoParameterIsUnknownAndAPlaceNotOneIsRefused) {
  IDispatch* pool = pool_.as<IDispatch>().get();
  {
    const NamedCall got = invokeNamed(pool, L"Object", DISPATCH_PROPERTYGET, {},
                                      {{L"lSequenceKey", longArg(7)}, {L"lKey", longArg(7)}});
    EXPECT_EQ(got.names, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(got.ids, (std::vector<DISPID>{idl::Pool::Object.id, 0, DISPID_UNKNOWN}));
  }
  {
    const NamedCall got =
        invokeNamed(pool, L"NoSuchMember", DISPATCH_METHOD, {}, {{L"lSequenceKey", longArg(7)}});
    EXPECT_EQ(got.names, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(got.ids, (std::vector<DISPID>{DISPID_UNKNOWN, DISPID_UNKNOWN}));
  }
  // Places no name gave: beyond the parameters, one a positional argument took,
  // one named twice; and the key left out.
  struct Place {
    const char* what;
    std::vector<VARIANT> positional;
    std::vector<DISPID> at;
    HRESULT hr;
  };
  const Place places[] = {
      {"beyond the parameters", {}, {2}, DISP_E_PARAMNOTFOUND},
      {"a negative place", {}, {-3}, DISP_E_PARAMNOTFOUND},
      {"taken by a positional argument", {longArg(7)}, {0}, DISP_E_PARAMNOTFOUND},
      {"named twice", {}, {0, 0}, DISP_E_PARAMNOTFOUND},
      {"the key left out", {}, {1}, DISP_E_PARAMNOTOPTIONAL},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    std::vector<VARIANT> args(p.at.size(), longArg(7));
    args.insert(args.end(), p.positional.rbegin(), p.positional.rend());
    std::vector<DISPID> at = p.at;
    DISPPARAMS params{args.data(), at.data(), static_cast<UINT>(args.size()),
                      static_cast<UINT>(at.size())};
    UniqueVariant result;
    EXCEPINFO info{};
    EXPECT_EQ(pool->Invoke(idl::Pool::Object.id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params,
                           result.put(), &info, nullptr),
              p.hr);
  }
}

TEST_F(PoolPeerTest, WithNoPeerToCreateAddRaisesTheStartUpFailure) {
  const Error expected = security::startupFailure();
  ASSERT_EQ(expected.number(), -2147220332);
  ASSERT_EQ(expected.source(), u"KpPoolManager dll: StartService ");
  ASSERT_EQ(expected.description(),
            u"A component failed to start. Please locate and register KpDataServices.dll");
  struct Case {
    const char* name;
    bool (*breakIt)();
  };
  constexpr Case kCases[] = {
      {"peer unregistered", [] { return test::regsvr32(KP_PEER_DLL, true) == 0; }},
      {"ProgID names a class no library serves",
       [] { return mapDataServicesTo("{00000000-0000-0000-0000-000000000001}"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.breakIt());
    LONG key = 7;
    ComPtr<IDispatch> added;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(pool_->Add(&key, added.put()), hresultOf(expected.number()));
    EXPECT_FALSE(added);
    const test::ErrorObject info = test::takeErrorObject();
    EXPECT_EQ(info.source, expected.source());
    EXPECT_EQ(info.description, expected.description());

    const ComPtr<IDispatch> byName = pool_.as<IDispatch>();
    const Invoked late = invoke(byName.get(), L"Add", DISPATCH_METHOD, {longArg(7)});
    EXPECT_EQ(late.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(late.error.number, expected.number());
    EXPECT_EQ(late.error.source, expected.source());
    EXPECT_EQ(late.error.description, expected.description());
    EXPECT_FALSE(object(7, nullptr));

    // Registered again, the same pool adds.
    ASSERT_EQ(test::regsvr32(KP_PEER_DLL, false), 0u);
    EXPECT_TRUE(add(7));
    EXPECT_TRUE(remove(7));
  }
}

// An object of the _Pool interface that only counts the calls that reach its
// slots: what type-library dispatch calls when it stands where the pool would.
class StandInPool final : public _Pool {
 public:
  int slotCalls = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(_Pool) ? this : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID,
                                          DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ClassName(BSTR* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE get_ClassVersion(BSTR* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE get_ClassDescription(BSTR* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE get_ClassID(LONG* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE Add(LONG*, IDispatch** r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE Remove(LONG*, VARIANT_BOOL* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE get_Object(LONG*, VARIANT_BOOL*, IDispatch** r) noexcept override {
    return called(r);
  }
  HRESULT STDMETHODCALLTYPE CheckIn(LONG*) noexcept override { return called<int>(nullptr); }
  HRESULT STDMETHODCALLTYPE get_CheckOut(LONG*, IDispatch** r) noexcept override {
    return called(r);
  }
  HRESULT STDMETHODCALLTYPE get_PooledObject(LONG*, _PooledObject** r) noexcept override {
    return called(r);
  }
  HRESULT STDMETHODCALLTYPE Clear() noexcept override { return called<int>(nullptr); }
  HRESULT STDMETHODCALLTYPE BindInit(VARIANT) noexcept override { return called<int>(nullptr); }
  HRESULT STDMETHODCALLTYPE get_IsBound(VARIANT_BOOL* r) noexcept override { return called(r); }
  HRESULT STDMETHODCALLTYPE get_IsSecure(VARIANT_BOOL* r) noexcept override { return called(r); }

 private:
  template <class T>
  HRESULT called(T* out) {
    ++slotCalls;
    if (out != nullptr) *out = T{};
    return S_OK;
  }
};

// The _Pool interface as the DLL's embedded type library describes it: the
// vtable half of the dual interface, which type-library dispatch calls through.
ComPtr<ITypeInfo> poolTypeInfo() {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> info;
  if (FAILED(LoadTypeLibEx(KP_POOL_DLL, REGKIND_NONE, library.put())) ||
      FAILED(library->GetTypeInfoOfGuid(__uuidof(_Pool), info.put()))) {
    return {};
  }
  HREFTYPE vtable = 0;
  ComPtr<ITypeInfo> half;
  if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable)) &&
      SUCCEEDED(info->GetRefTypeInfo(vtable, half.put()))) {
    return half;
  }
  return info;
}

// One Invoke's answer: its HRESULT and, where it sets one, the argument it blames.
struct DispatchAnswer {
  HRESULT hr = S_OK;
  UINT argErr = kNotSet;
  static constexpr UINT kNotSet = 99;
  bool operator==(const DispatchAnswer&) const = default;
};
std::ostream& operator<<(std::ostream& os, const DispatchAnswer& a) {
  os << "hr 0x" << std::hex << static_cast<unsigned long>(a.hr) << std::dec;
  return a.argErr == DispatchAnswer::kNotSet ? os : os << ", argErr " << a.argErr;
}

// A call that does not fit its member answers the code Invoke defines, as
// type-library dispatch answers it (with the index in rgvarg of a bad argument),
// never an exception carrying a run-time number; nothing reaches a slot.
TEST_F(PoolPeerTest, ACallThatDoesNotFitItsMemberAnswersAsTypeLibraryDispatchDoes) {
  using ids = kp::idl::Pool;
  constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  constexpr DISPID kPut = DISPID_PROPERTYPUT;
  const auto text = [](const wchar_t* t) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(t);
    return v;
  };
  const auto real = [](double d) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };
  struct Case {
    const char* name;
    DISPID id;
    WORD flags;
    // rgvarg as Invoke takes it: the named arguments first, then the positional
    // ones, last first.
    std::vector<VARIANT> rgvarg;
    std::vector<DISPID> named;
    DispatchAnswer expected;
    // What type-library dispatch answers where the DLL answers otherwise on purpose.
    std::optional<DispatchAnswer> typeLibrary = std::nullopt;
  };
  std::vector<Case> cases = {
      {"an unknown dispatch id", 0x12345, kCall, {}, {}, {DISP_E_MEMBERNOTFOUND}},
      {"a put on a read-only property",
       ids::IsBound.id,
       DISPATCH_PROPERTYPUT,
       {boolArg(true)},
       {kPut},
       {DISP_E_MEMBERNOTFOUND}},
      {"a put without DISPID_PROPERTYPUT",
       ids::IsBound.id,
       DISPATCH_PROPERTYPUT,
       {boolArg(true)},
       {},
       {DISP_E_MEMBERNOTFOUND}},
      {"a put on a method",
       ids::Clear.id,
       DISPATCH_PROPERTYPUT,
       {longArg(1)},
       {kPut},
       {DISP_E_MEMBERNOTFOUND}},
      {"a put naming an argument other than its value",
       ids::IsBound.id,
       DISPATCH_PROPERTYPUT,
       {boolArg(true)},
       {0},
       {DISP_E_MEMBERNOTFOUND}},
      // A method read as a property runs, as script callers that cannot tell the
      // two apart expect (here the locked pool raises its error); type-library
      // dispatch keeps them apart.
      {"Add(7) read as a property",
       ids::Add.id,
       DISPATCH_PROPERTYGET,
       {longArg(7)},
       {},
       {DISP_E_EXCEPTION},
       DispatchAnswer{DISP_E_MEMBERNOTFOUND}},
      {"Add with no key", ids::Add.id, kCall, {}, {}, {DISP_E_BADPARAMCOUNT}},
      {"Add with two keys",
       ids::Add.id,
       kCall,
       {longArg(1), longArg(2)},
       {},
       {DISP_E_BADPARAMCOUNT}},
      {"Object with three arguments",
       ids::Object.id,
       DISPATCH_PROPERTYGET,
       {longArg(1), boolArg(true), longArg(2)},
       {},
       {DISP_E_BADPARAMCOUNT}},
      // Type-library dispatch reads the property and then indexes its value with
      // the extra argument, as it would a collection; the DLL runs no member for a
      // call that does not fit it, and script callers keep the number they had
      // (450, not 451).
      {"IsBound with an argument",
       ids::IsBound.id,
       DISPATCH_PROPERTYGET,
       {longArg(1)},
       {},
       {DISP_E_BADPARAMCOUNT},
       DispatchAnswer{DISP_E_NOTACOLLECTION}},
      // Wine's type-library dispatch drops an argument a method has no place for
      // and calls the method; the platform's own answers DISP_E_BADPARAMCOUNT, as
      // the DLL does.
      {"Clear with an argument",
       ids::Clear.id,
       DISPATCH_METHOD,
       {longArg(1)},
       {},
       {DISP_E_BADPARAMCOUNT},
       DispatchAnswer{S_OK}},
      {"Add(\"abc\")", ids::Add.id, kCall, {text(L"abc")}, {}, {DISP_E_TYPEMISMATCH, 0}},
      {"Object(7, \"abc\")",
       ids::Object.id,
       DISPATCH_PROPERTYGET,
       {text(L"abc"), longArg(7)},
       {},
       {DISP_E_TYPEMISMATCH, 0}},
      {"Object(\"abc\", True)",
       ids::Object.id,
       DISPATCH_PROPERTYGET,
       {boolArg(true), text(L"abc")},
       {},
       {DISP_E_TYPEMISMATCH, 1}},
      {"CheckOut(lSequenceKey:=\"x\")",
       ids::CheckOut.id,
       DISPATCH_PROPERTYGET,
       {text(L"x")},
       {0},
       {DISP_E_TYPEMISMATCH, 0}},
      {"Object(bCheckOut:=\"abc\", lSequenceKey:=7)",
       ids::Object.id,
       DISPATCH_PROPERTYGET,
       {text(L"abc"), longArg(7)},
       {1, 0},
       {DISP_E_TYPEMISMATCH, 0}},
      {"Object(lSequenceKey:=7, bCheckOut:=\"abc\")",
       ids::Object.id,
       DISPATCH_PROPERTYGET,
       {longArg(7), text(L"abc")},
       {0, 1},
       {DISP_E_TYPEMISMATCH, 1}},
      {"Add(1E+20)", ids::Add.id, kCall, {real(1e20)}, {}, {DISP_E_OVERFLOW, 0}},
  };
  const ComPtr<ITypeInfo> typeInfo = poolTypeInfo();
  ASSERT_TRUE(typeInfo);
  ComPtr<IDispatch> locked;
  ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IDispatch, locked.putVoid()),
            S_OK);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPool standIn;
    const auto call = [&](auto&& invoke) {
      std::vector<VARIANT> rgvarg = c.rgvarg;
      DISPPARAMS params{rgvarg.data(), c.named.empty() ? nullptr : c.named.data(),
                        static_cast<UINT>(rgvarg.size()), static_cast<UINT>(c.named.size())};
      UniqueVariant result;
      EXCEPINFO info{};
      DispatchAnswer answer;
      answer.hr = invoke(params, result.put(), &info, &answer.argErr);
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
      // argErr means something only with these codes.
      if (answer.hr != DISP_E_TYPEMISMATCH && answer.hr != DISP_E_PARAMNOTFOUND &&
          answer.hr != DISP_E_OVERFLOW) {
        answer.argErr = DispatchAnswer::kNotSet;
      }
      return answer;
    };
    const DispatchAnswer dll = call([&](DISPPARAMS& p, VARIANT* r, EXCEPINFO* e, UINT* a) {
      return locked->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &p, r, e, a);
    });
    const DispatchAnswer byTypeLibrary = call([&](DISPPARAMS& p, VARIANT* r, EXCEPINFO* e,
                                                  UINT* a) {
      return DispInvoke(static_cast<_Pool*>(&standIn), typeInfo.get(), c.id, c.flags, &p, r, e, a);
    });
    EXPECT_EQ(dll, c.expected);
    if (c.typeLibrary) {
      EXPECT_EQ(byTypeLibrary, *c.typeLibrary);
    } else {
      // Wine's type-library dispatch leaves puArgErr as it was; the platform's own
      // sets it, as the DLL does.
      EXPECT_EQ(byTypeLibrary.hr, c.expected.hr);
      if (byTypeLibrary.argErr != DispatchAnswer::kNotSet) {
        EXPECT_EQ(byTypeLibrary.argErr, c.expected.argErr);
      }
      EXPECT_EQ(standIn.slotCalls, 0) << "type-library dispatch reached a slot";
    }
    for (VARIANT& v : c.rgvarg) VariantClear(&v);
  }
  SetErrorInfo(0, nullptr);
}

TEST_F(PoolPeerTest, GetIDsOfNamesAnswersOnlyForTheNullInterface) {
  std::wstring name = L"CheckOut";
  LPOLESTR names[] = {name.data()};
  DISPID id = 5;
  const ComPtr<IDispatch> byName = pool_.as<IDispatch>();
  EXPECT_EQ(byName->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(byName->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, idl::Pool::CheckOut.id);
  const ComPtr<IDispatch> security = makeClient();
  EXPECT_EQ(security->GetIDsOfNames(__uuidof(_Pool), names, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNINTERFACE);
}

// The class each object tells a caller it is, by IProvideClassInfo: the class of
// the embedded type library whose default interface the object answers.
TEST_F(PoolPeerTest, PoolAndEntryNameTheirClassesFromTheTypeLibrary) {
  ASSERT_TRUE(add(7));
  const ComPtr<_PooledObject> e = entry(7);
  struct Case {
    const char* name;
    IUnknown* object;
    std::string_view clsid;
    const wchar_t* className;
    IID defaultInterface;
  };
  const Case cases[] = {
      {"Pool", pool_.get(), component::kClsidPool, L"Pool", __uuidof(_Pool)},
      {"PooledObject", e.get(), component::kClsidPooledObject, L"PooledObject",
       __uuidof(_PooledObject)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IProvideClassInfo> provide;
    ASSERT_EQ(c.object->QueryInterface(IID_IProvideClassInfo, provide.putVoid()), S_OK);
    EXPECT_EQ(provide->GetClassInfo(nullptr), E_POINTER);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(provide->GetClassInfo(info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, clsidOf(c.clsid));
    info->ReleaseTypeAttr(attr);
    Bstr name;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name.get()), c.className);
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> first;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(ref, first.put()), S_OK);
    ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, c.defaultInterface);
    first->ReleaseTypeAttr(attr);
  }
}

// Each key's entry as the pool holds it ("-" absent, "free", "out"), then the live
// peers: what a call that fails must leave as it was.
std::string poolState(_Pool* pool, std::initializer_list<LONG> keys) {
  std::string out;
  for (LONG key : keys) {
    ComPtr<_PooledObject> e;
    VARIANT_BOOL free = VARIANT_FALSE;
    const bool there = pool->get_PooledObject(&key, e.put()) == S_OK && e;
    out += std::to_string(key) + (!there                            ? "- "
                                  : e->get_Available(&free) != S_OK ? "? "
                                  : free == VARIANT_TRUE            ? "free "
                                                                    : "out ");
  }
  SetErrorInfo(0, nullptr);
  return out + "peers " + std::to_string(peersAlive());
}

TEST_F(PoolPeerTest, EverySlotGivenNoPlaceForItsResultDoesNothingAndTakesNoReference) {
  ASSERT_TRUE(add(3));
  ASSERT_TRUE(add(7));
  const std::string before = poolState(pool_.get(), {3, 7, 20});
  ASSERT_EQ(before, "3free 7free 20- peers 2");
  ComPtr<_PooledObject> e = entry(3);
  ASSERT_TRUE(e);
  VARIANT_BOOL checkOut = VARIANT_TRUE;
  struct Case {
    const char* slot;
    std::function<HRESULT()> call;
  };
  const std::vector<Case> cases = {
      {"Add",
       [&] {
         LONG k = 20;
         return pool_->Add(&k, nullptr);
       }},
      {"Remove",
       [&] {
         LONG k = 7;
         return pool_->Remove(&k, nullptr);
       }},
      {"Object",
       [&] {
         LONG k = 7;
         return pool_->get_Object(&k, nullptr, nullptr);
       }},
      {"Object checking out",
       [&] {
         LONG k = 7;
         return pool_->get_Object(&k, &checkOut, nullptr);
       }},
      {"CheckOut",
       [&] {
         LONG k = 7;
         return pool_->get_CheckOut(&k, nullptr);
       }},
      {"PooledObject",
       [&] {
         LONG k = 3;
         return pool_->get_PooledObject(&k, nullptr);
       }},
      {"IsBound", [&] { return pool_->get_IsBound(nullptr); }},
      {"IsSecure", [&] { return pool_->get_IsSecure(nullptr); }},
      {"ClassName", [&] { return pool_->get_ClassName(nullptr); }},
      {"ClassVersion", [&] { return pool_->get_ClassVersion(nullptr); }},
      {"ClassDescription", [&] { return pool_->get_ClassDescription(nullptr); }},
      {"ClassID", [&] { return pool_->get_ClassID(nullptr); }},
      {"entry Object", [&] { return e->get_Object(nullptr); }},
      {"entry Available", [&] { return e->get_Available(nullptr); }},
      {"entry IsInstantiated", [&] { return e->get_IsInstantiated(nullptr); }},
      {"entry SequenceKey", [&] { return e->get_SequenceKey(nullptr); }},
      {"entry ClassName", [&] { return e->get_ClassName(nullptr); }},
      {"entry ClassVersion", [&] { return e->get_ClassVersion(nullptr); }},
      {"entry ClassDescription", [&] { return e->get_ClassDescription(nullptr); }},
      {"entry ClassID", [&] { return e->get_ClassID(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(c.call(), E_POINTER);
    EXPECT_EQ(poolState(pool_.get(), {3, 7, 20}), before);
  }
  // No reference was taken on anything the calls would have handed out.
  e.reset();
  pool_.reset();
  EXPECT_EQ(peersAlive(), 0);
  EXPECT_EQ(poolCanUnloadNow(), S_OK);
}

TEST_F(PoolPeerTest, AFailingCallLeavesTheCallersVariableEmpty) {
  ASSERT_TRUE(add(7));
  // A variable the caller reuses still holds a value from before (no reference
  // counted for it: a call that keeps it only leaves it there).
  const ComPtr<IDispatch> stale = add(8);
  ASSERT_TRUE(stale);
  ASSERT_TRUE(remove(8));
  LONG seven = 7, eight = 8;

  IDispatch* object = stale.get();
  EXPECT_EQ(pool_->Add(&seven, &object), hresultOf(errc::kDuplicateKey));
  EXPECT_EQ(object, nullptr) << "a duplicate Add left the old value";
  object = stale.get();
  EXPECT_NE(pool_->get_CheckOut(&eight, &object), S_OK);
  EXPECT_EQ(object, nullptr) << "a failed CheckOut left the old value";
  auto* e = reinterpret_cast<_PooledObject*>(stale.get());
  EXPECT_NE(pool_->get_PooledObject(&eight, &e), S_OK);
  EXPECT_EQ(e, nullptr) << "a failed PooledObject left the old value";
  ComPtr<_Pool> locked;
  ASSERT_EQ(CoCreateInstance(clsidOf(component::kClsidPool), nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(_Pool), locked.putVoid()),
            S_OK);
  object = stale.get();
  EXPECT_NE(locked->get_Object(&seven, nullptr, &object), S_OK);
  EXPECT_EQ(object, nullptr) << "a locked pool's Object left the old value";

  // Invoke's result, through the slot (a Long key) and through the member table (a
  // Double one).
  const ComPtr<IDispatch> byName = pool_.as<IDispatch>();
  for (const DISPID id : {idl::Pool::Add.id, idl::Pool::CheckOut.id}) {
    for (VARIANT arg : {longArg(id == idl::Pool::Add.id ? 7 : 8), VARIANT{}}) {
      if (arg.vt == VT_EMPTY) {
        arg.vt = VT_R8;
        arg.dblVal = id == idl::Pool::Add.id ? 7 : 8;
      }
      DISPPARAMS params{&arg, nullptr, 1, 0};
      VARIANT result;
      result.vt = VT_DISPATCH;
      result.pdispVal = stale.get();
      EXCEPINFO info{};
      EXPECT_EQ(byName->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                               &result, &info, nullptr),
                DISP_E_EXCEPTION);
      EXPECT_EQ(result.vt, VT_EMPTY) << "Invoke of " << id << " left the old value";
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
    }
  }
  SetErrorInfo(0, nullptr);
}

TEST_F(PoolPeerTest, AnEntryHeldAfterItsPoolEndedKeepsTheLibraryLoaded) {
  ComPtr<IDispatch> peer = add(7);
  ComPtr<_PooledObject> held = entry(7);
  ASSERT_TRUE(held);
  pool_.reset();
  EXPECT_EQ(poolCanUnloadNow(), S_FALSE);
  peer.reset();
  EXPECT_EQ(poolCanUnloadNow(), S_FALSE);  // the entry still holds the peer
  held.reset();
  EXPECT_EQ(poolCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace kp::platform::com
