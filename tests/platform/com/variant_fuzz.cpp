// Randomized calls over the VARIANT boundary of KpPoolManager.dll and
// KpDataServices.dll, both registered by regsvr32 and made through the system's
// registration: arguments of every kind a caller can build (numbers with any bits,
// strings and null strings, objects and null objects, arrays, records, kinds with
// no value, references, null references, references to themselves and long
// chains of them), through IDispatch::Invoke (positional and named arguments, any
// flags) and through the _Pool vtable. Every call must come back with an HRESULT;
// the members that raise nothing (BindInit, BindReply) must answer S_OK; at the
// end every object let go, both libraries may unload, the test's own objects have
// their references back, and the memory the process uses has not grown grossly.
//
//   kp_com_variant_fuzz [--seed N] [--count N] [--max-growth-mib N] [--verbose]
// KP_VARIANT_FUZZ_SEED, KP_VARIANT_FUZZ_COUNT and KP_VARIANT_FUZZ_MAX_GROWTH_MIB
// take the place of the options; --verbose prints each call before it is made, so
// the last line before a crash names it.
#include "platform/com/win_sdk.h"
// After the SDK, whose types it needs.
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/values.h"
#include "platform/files.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/com/registration.h"
#include "support/com/test_files.h"

namespace {

using kp::platform::com::ComPtr;
using kp::platform::com::UniqueVariant;

int g_failures = 0;

void fail(const std::string& what) {
  ++g_failures;
  if (g_failures <= 20) std::printf("FAILED: %s\n", what.c_str());
}

// An object of the caller's that answers IDispatch with no member at all, or only
// IUnknown. Counted, so the end can tell whether the libraries let go of it.
class Plain final : public IDispatch {
 public:
  explicit Plain(bool dispatch) : dispatch_(dispatch) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || (dispatch_ && iid == IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives in main
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID,
                                          DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  ULONG refs() const { return refs_; }

 private:
  bool dispatch_;
  ULONG refs_ = 1;
};

// One storage cell a reference may point at: big enough and aligned for any kind.
union Cell {
  LONGLONG ll;
  double d;
  DECIMAL dec;
  BSTR b;
  IUnknown* p;
  SAFEARRAY* a;
  VARIANT v;
  unsigned char bytes[32];
};

// What one call's arguments own; all of it freed once the call is over. The
// arguments themselves are never given to VariantClear: records and references
// point into this storage.
struct Arena {
  std::deque<VARIANT> variants;  // addresses stay put
  std::deque<Cell> cells;
  std::deque<std::vector<VARIANT>> chains;
  std::vector<BSTR> strings;
  std::vector<SAFEARRAY*> arrays;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (BSTR s : strings) SysFreeString(s);
    for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
  }
  Cell& cell() {
    cells.emplace_back();
    std::memset(&cells.back(), 0, sizeof(Cell));
    return cells.back();
  }
};

class Generator {
 public:
  Generator(uint64_t seed, std::vector<IUnknown*> objects)
      : rng_(seed), objects_(std::move(objects)) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t oneIn) { return below(oneIn) == 0; }
  uint64_t bits() { return rng_(); }

  BSTR text(Arena& arena) {
    static const wchar_t* const kTexts[] = {
        L"",       L"7",           L"-2147483648",  L"2147483648",  L"1e308",
        L"True",   L"abc",         L"SELECT ?",     L"SELECT ?, ?", L"  42  ",
        L"0x10",   L"&H10",        L"lSequenceKey", L"BindReply",   L"\xD800\xDC00",
        L"\xFFFF", L"[|[12:|:5^.^"};
    BSTR s = nullptr;
    switch (below(4)) {
      case 0:
        return nullptr;  // the null BSTR
      case 1: {
        const UINT n = below(40);
        std::wstring w(n, L'\0');
        for (wchar_t& c : w) c = static_cast<wchar_t>(bits() & 0xFFFF);
        s = SysAllocStringLen(w.data(), n);
        break;
      }
      default:
        s = SysAllocString(kTexts[below(std::size(kTexts))]);
    }
    arena.strings.push_back(s);
    return s;
  }

  IUnknown* object() { return objects_[below(static_cast<uint32_t>(objects_.size()))]; }

  SAFEARRAY* array(Arena& arena) {
    if (chance(4)) return nullptr;
    static const VARTYPE kBases[] = {VT_I4, VT_UI1, VT_VARIANT, VT_BSTR};
    SAFEARRAY* a = SafeArrayCreateVector(kBases[below(std::size(kBases))], 0, below(5));
    if (a != nullptr) arena.arrays.push_back(a);
    return a;
  }

  DECIMAL decimal() {
    DECIMAL d{};
    d.scale = static_cast<BYTE>(chance(3) ? below(256) : below(29));
    d.sign = static_cast<BYTE>(chance(3) ? below(256) : (chance(2) ? 0x80 : 0));
    d.Hi32 = static_cast<ULONG>(bits());
    d.Lo64 = bits();
    return d;
  }

  // A value of one of the kinds a VARIANT can name, depth deep in references.
  VARIANT value(Arena& arena, int depth = 0) {
    VARIANT v;
    VariantInit(&v);
    const uint64_t raw = bits();
    switch (below(30)) {
      case 0:
        break;  // Empty
      case 1:
        v.vt = VT_NULL;
        break;
      case 2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(raw);
        break;
      case 3:
        v.vt = VT_I4;
        v.lVal = chance(2) ? static_cast<LONG>(below(12)) - 2 : static_cast<LONG>(raw);
        break;
      case 4:
        v.vt = VT_R4;
        std::memcpy(&v.fltVal, &raw, sizeof v.fltVal);
        break;
      case 5:
        v.vt = VT_R8;
        if (chance(2)) {
          v.dblVal = static_cast<double>(below(20)) / 2.0;
        } else {
          std::memcpy(&v.dblVal, &raw, sizeof v.dblVal);  // NaN and infinities too
        }
        break;
      case 6:
        v.vt = VT_CY;
        v.cyVal.int64 = static_cast<LONGLONG>(raw);
        break;
      case 7:
        v.vt = VT_DATE;
        std::memcpy(&v.date, &raw, sizeof v.date);
        break;
      case 8:
      case 9:
        v.vt = VT_BSTR;
        v.bstrVal = text(arena);
        break;
      case 10:
        v.vt = VT_DISPATCH;
        v.pdispVal = static_cast<IDispatch*>(dispatchOrNull());
        break;
      case 11:
        v.vt = VT_ERROR;
        v.scode = chance(2) ? DISP_E_PARAMNOTFOUND : static_cast<SCODE>(raw);
        break;
      case 12:
        v.vt = VT_BOOL;
        v.boolVal = static_cast<VARIANT_BOOL>(raw);
        break;
      case 13:
        v.vt = VT_UNKNOWN;
        v.punkVal = chance(4) ? nullptr : object();
        break;
      case 14:
        v.decVal = decimal();
        v.vt = VT_DECIMAL;
        break;
      case 15: {
        static const VARTYPE kSmall[] = {VT_I1, VT_UI1, VT_UI2, VT_UI4,
                                         VT_I8, VT_UI8, VT_INT, VT_UINT};
        v.vt = kSmall[below(std::size(kSmall))];
        v.ullVal = raw;
        break;
      }
      case 16:
        v.vt = VT_RECORD;
        v.pvRecord = chance(2) ? nullptr : &arena.cell();
        v.pRecInfo = nullptr;
        break;
      case 17:
      case 18:
        v.vt = static_cast<VARTYPE>(VT_ARRAY | (chance(2) ? VT_I4 : VT_VARIANT));
        v.parray = array(arena);
        break;
      case 19: {
        // Kinds that hold no automation value, a pointer into zeroed storage where
        // they have one.
        static const VARTYPE kOdd[] = {
            VT_VARIANT,       VT_VOID,      VT_HRESULT,     VT_PTR,
            VT_SAFEARRAY,     VT_CARRAY,    VT_USERDEFINED, VT_LPSTR,
            VT_LPWSTR,        VT_FILETIME,  VT_BLOB,        VT_STREAM,
            VT_CLSID,         VT_BSTR_BLOB, 0x0FFF,         VT_RESERVED | VT_I4,
            VT_VECTOR | VT_I4};
        v.vt = kOdd[below(std::size(kOdd))];
        v.byref = &arena.cell();
        break;
      }
      case 20:
        // A reference to nothing.
        v.vt = static_cast<VARTYPE>(VT_BYREF | referencedKind());
        v.byref = nullptr;
        break;
      case 21:
      case 22:
      case 23:
        v = reference(arena, depth);
        break;
      case 24:
      case 25: {
        // A reference to a variant: to a value, to another reference, to itself.
        VARIANT& target = arena.variants.emplace_back();
        VariantInit(&target);
        const uint32_t how = below(4);
        if (how == 0) {
          target.vt = VT_BYREF | VT_VARIANT;
          target.pvarVal = &target;
        } else if (how == 1 && depth < 4) {
          target = value(arena, depth + 1);
        } else {
          target = depth < 4 ? reference(arena, depth + 1) : VARIANT{};
        }
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = &target;
        break;
      }
      case 26:
        v = chain(arena);
        break;
      default: {
        // Something a script passes most: a small Long, a text or an object.
        const uint32_t what = below(3);
        if (what == 0) {
          v.vt = VT_I4;
          v.lVal = static_cast<LONG>(below(10));
        } else if (what == 1) {
          v.vt = VT_BSTR;
          v.bstrVal = text(arena);
        } else {
          v.vt = VT_DISPATCH;
          v.pdispVal = static_cast<IDispatch*>(dispatchOrNull());
        }
      }
    }
    return v;
  }

 private:
  // The objects are IDispatch but one, which answers only IUnknown: given as
  // VT_DISPATCH it is still only what a careless caller would pass.
  IUnknown* dispatchOrNull() { return chance(5) ? nullptr : object(); }

  VARTYPE referencedKind() {
    static const VARTYPE kKinds[] = {VT_I2,      VT_I4,      VT_R4,       VT_R8,    VT_CY,
                                     VT_DATE,    VT_BSTR,    VT_DISPATCH, VT_ERROR, VT_BOOL,
                                     VT_VARIANT, VT_UNKNOWN, VT_DECIMAL,  VT_I1,    VT_UI1,
                                     VT_UI2,     VT_UI4,     VT_I8,       VT_UI8,   VT_INT,
                                     VT_UINT,    VT_RECORD,  VT_EMPTY,    VT_NULL,  VT_VOID};
    return kKinds[below(std::size(kKinds))];
  }

  // A reference to storage of one kind, or to an array.
  VARIANT reference(Arena& arena, int depth) {
    VARIANT v;
    VariantInit(&v);
    Cell& c = arena.cell();
    for (unsigned char& b : c.bytes) b = static_cast<unsigned char>(bits());
    if (chance(6)) {
      c.a = array(arena);
      v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | VT_I4);
      v.pparray = &c.a;
      return v;
    }
    const VARTYPE kind = referencedKind();
    switch (kind) {
      case VT_BSTR:
        c.b = text(arena);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        c.p = chance(4) ? nullptr : object();
        break;
      case VT_VARIANT:
        c.v = depth < 4 ? value(arena, depth + 1) : VARIANT{};
        break;
      case VT_DECIMAL:
        c.dec = decimal();
        break;
      case VT_RECORD:
      case VT_EMPTY:
      case VT_NULL:
      case VT_VOID:
        std::memset(&c, 0, sizeof c);
        break;
      default:
        break;  // a number of any bits
    }
    v.vt = static_cast<VARTYPE>(VT_BYREF | kind);
    v.byref = &c;
    return v;
  }

  // A chain of references to variants, from a few links to far more than any
  // client makes, ending in a Long.
  VARIANT chain(Arena& arena) {
    const std::size_t n = chance(8) ? 100000 : 2 + below(64);
    std::vector<VARIANT>& links = arena.chains.emplace_back(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      links[i].vt = VT_BYREF | VT_VARIANT;
      links[i].pvarVal = &links[i + 1];
    }
    links.back().vt = VT_I4;
    links.back().lVal = 7;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = &links.front();
    return v;
  }

  std::mt19937_64 rng_;
  std::vector<IUnknown*> objects_;
};

std::string kindText(const VARIANT& v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "vt=0x%04X", static_cast<unsigned>(v.vt));
  return buf;
}

std::string argsText(const std::vector<VARIANT>& args) {
  std::string s;
  for (const VARIANT& a : args) s += (s.empty() ? "" : ",") + kindText(a);
  return "(" + s + ")";
}

void freeExcepInfo(EXCEPINFO& e) {
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  e = EXCEPINFO{};
}

SIZE_T privateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// A setting from the environment, else from the command line, else fallback: the
// environment wins, so that the fixed run ctest makes can be made longer.
uint64_t option(int argc, char** argv, const char* flag, const char* env, uint64_t fallback) {
  if (const char* e = std::getenv(env); e != nullptr && *e != '\0') {
    return std::strtoull(e, nullptr, 0);
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return std::strtoull(argv[i + 1], nullptr, 0);
  }
  return fallback;
}

// The run: its objects, the calls it makes and what it counts.
class Run {
 public:
  Run(uint64_t seed, bool verbose) : verbose_(verbose), seed_(seed) {}

  bool setUp();
  void call(uint64_t index);
  void tearDown();
  const std::map<HRESULT, uint64_t>& outcomes() const { return outcomes_; }

 private:
  HRESULT invoke(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> args,
                 std::vector<DISPID> named, bool wantResult, VARIANT* resultOut = nullptr);
  void rebind();
  IDispatch* target(uint32_t which);
  void note(const std::string& what) {
    last_ = what;
    if (verbose_) {
      std::printf("%s\n", what.c_str());
      std::fflush(stdout);
    }
  }

  bool verbose_;
  uint64_t seed_;
  std::string last_;
  std::wstring cwd_;
  kp::test::TempFolder folder_;
  Plain plainDispatch_{true};
  Plain plainUnknown_{false};
  ComPtr<IDispatch> client_;  // the test's own security object, which binds
  ComPtr<_Pool> pool_;
  ComPtr<IDispatch> poolDispatch_;
  ComPtr<IDispatch> peer_;
  ComPtr<IDispatch> entry_;  // an entry's face, when one was read
  std::unique_ptr<Generator> gen_;
  std::map<HRESULT, uint64_t> outcomes_;
};

bool Run::setUp() {
  // A relative name a call hands the peer as its data source lands here.
  wchar_t cwd[MAX_PATH];
  if (GetCurrentDirectoryW(MAX_PATH, cwd) != 0) cwd_ = cwd;
  SetCurrentDirectoryW(kp::test::wide(folder_.path()).c_str());
  const std::string settings = folder_.path() + "\\kpsecurity.toml";
  kp::platform::writePrivateFile(settings, kp::security::generateSettingsToml());
  SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", kp::test::wide(settings).c_str());
  SetEnvironmentVariableW(L"KP_DATA_SOURCE",
                          kp::test::wide(folder_.path() + "\\fuzz.sqlite").c_str());
  if (kp::test::regsvr32(KP_POOL_DLL, false) != 0 || kp::test::regsvr32(KP_DATA_DLL, false) != 0) {
    fail("regsvr32");
    return false;
  }
  const auto security = kp::platform::make<kp::security::ComponentSecurity>();
  client_ =
      ComPtr<IDispatch>::adopt(kp::platform::com::dispatchOf(kp::platform::ObjectRef(security)));
  CLSID pool{};
  CLSIDFromString(kp::test::wide(kp::component::kClsidPool).c_str(), &pool);
  if (FAILED(CoCreateInstance(pool, nullptr, CLSCTX_INPROC_SERVER, __uuidof(_Pool),
                              pool_.putVoid()))) {
    fail("creating the pool");
    return false;
  }
  poolDispatch_ = pool_.as<IDispatch>();
  CLSID data{};
  if (FAILED(CLSIDFromProgID(L"KpDataServices.Data", &data)) ||
      FAILED(
          CoCreateInstance(data, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, peer_.putVoid()))) {
    fail("creating the peer");
    return false;
  }
  gen_ = std::make_unique<Generator>(
      seed_, std::vector<IUnknown*>{&plainDispatch_, &plainUnknown_, client_.get(),
                                    poolDispatch_.get(), peer_.get()});
  rebind();
  VARIANT_BOOL bound = VARIANT_FALSE;
  pool_->get_IsBound(&bound);
  if (bound != VARIANT_TRUE) {
    fail("the pool did not bind");
    return false;
  }
  // The peer's table, for its queries to bind parameters.
  Arena arena;
  VARIANT sql;
  VariantInit(&sql);
  sql.vt = VT_BSTR;
  sql.bstrVal = SysAllocString(L"CREATE TABLE IF NOT EXISTS t(v)");
  arena.strings.push_back(sql.bstrVal);
  if (invoke(peer_.get(), 7, DISPATCH_METHOD, {sql}, {}, false) != S_OK) {
    fail("the peer's table");
    return false;
  }
  return true;
}

// The pool and the peer bound again after a call that may have locked them.
void Run::rebind() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = client_.get();
  VARIANT_BOOL bound = VARIANT_FALSE;
  if (pool_->get_IsBound(&bound) != S_OK || bound != VARIANT_TRUE) pool_->BindInit(v);
  UniqueVariant peerBound;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  peer_->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, peerBound.put(), nullptr, nullptr);
  if (peerBound.type() != VT_BOOL || peerBound.get().boolVal != VARIANT_TRUE) {
    DISPPARAMS one{&v, nullptr, 1, 0};
    peer_->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr);
  }
  // And the peer's source open again after a CloseSource.
  UniqueVariant connected;
  peer_->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, connected.put(), nullptr, nullptr);
  if (connected.type() == VT_BOOL && connected.get().boolVal == VARIANT_FALSE) {
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    path.bstrVal = SysAllocString(L"fuzz.sqlite");
    DISPPARAMS one{&path, nullptr, 1, 0};
    peer_->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr);
    VariantClear(&path);
  }
}

HRESULT Run::invoke(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> args,
                    std::vector<DISPID> named, bool wantResult, VARIANT* resultOut) {
  // Invoke takes the named arguments first and the positional ones last first.
  std::reverse(args.begin() + static_cast<std::ptrdiff_t>(named.size()), args.end());
  DISPPARAMS params{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argErr = 0;
  const bool withInfo = !gen_ || !gen_->chance(8);
  const HRESULT hr = target->Invoke(id, IID_NULL, 0, flags, &params, wantResult ? &result : nullptr,
                                    withInfo ? &info : nullptr, &argErr);
  if (hr == DISP_E_EXCEPTION && withInfo && info.scode == 0 && info.wCode == 0) {
    fail(last_ + ": an exception without a number");
  }
  freeExcepInfo(info);
  if (resultOut != nullptr) {
    *resultOut = result;
  } else {
    VariantClear(&result);
  }
  return hr;
}

IDispatch* Run::target(uint32_t which) {
  switch (which) {
    case 0:
      return poolDispatch_.get();
    case 1:
      return peer_.get();
    case 2:
      return client_.get();
    default:
      return entry_ ? entry_.get() : poolDispatch_.get();
  }
}

void Run::call(uint64_t index) {
  Generator& g = *gen_;
  Arena arena;
  const auto label = [&](const std::string& what) {
    note("#" + std::to_string(index) + " " + what);
  };
  static const DISPID kPoolIds[] = {0,          0x68030007, 0x68030006, 0x68030005, 0x60030008,
                                    0x60030009, 0x68030004, 0x6003000A, 0x68030003, 0x68030002,
                                    0x6003000E, 0x60030010, 0x68030001, 0x68030000};
  HRESULT hr = S_OK;
  switch (g.below(12)) {
    case 0:
    case 1:
    case 2: {
      // Any call through IDispatch on any of the objects.
      const uint32_t which = g.below(4);
      IDispatch* t = target(which);
      DISPID id = 0;
      if (which == 0 && !g.chance(6)) {
        id = kPoolIds[g.below(std::size(kPoolIds))];
      } else if (which == 1) {
        // Not OpenSource (5): a random text there would name a file to create.
        id = static_cast<DISPID>(g.below(10));
        if (id == 5) id = 10;
      } else if (which == 2 && g.chance(2)) {
        id = kp::security::idl::ComponentSecurity::BindReply.id;
      } else {
        id = static_cast<DISPID>(g.bits());
      }
      static const WORD kFlags[] = {
          DISPATCH_METHOD,      DISPATCH_PROPERTYGET,    DISPATCH_METHOD | DISPATCH_PROPERTYGET,
          DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, 0};
      const WORD flags = kFlags[g.below(std::size(kFlags))];
      std::vector<VARIANT> args;
      for (uint32_t n = g.below(4); n > 0; --n) args.push_back(g.value(arena));
      std::vector<DISPID> named;
      if (!args.empty() && g.chance(3)) {
        for (uint32_t n = 1 + g.below(static_cast<uint32_t>(args.size())); n > 0; --n) {
          static const DISPID kNamed[] = {0, 1, 2, -1, DISPID_PROPERTYPUT, 0x7FFFFFFF};
          named.push_back(kNamed[g.below(std::size(kNamed))]);
        }
      }
      label("Invoke on #" + std::to_string(which) + " id " + std::to_string(id) + " flags " +
            std::to_string(flags) + " named " + std::to_string(named.size()) + " " +
            argsText(args));
      hr = invoke(t, id, flags, args, named, !g.chance(4));
      const bool raisesNothing =
          named.empty() && (flags & DISPATCH_METHOD) != 0 &&
          (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0 && args.size() <= 1 &&
          ((which == 0 && id == 0x60030010) || (which == 1 && id == 2) ||
           (which == 2 && id == kp::security::idl::ComponentSecurity::BindReply.id &&
            args.size() == 1));
      if (raisesNothing && hr != S_OK) fail(last_ + ": BindInit or BindReply raised");
      if (which == 3 && g.chance(16)) entry_.reset();
      break;
    }
    case 3:
    case 4: {
      VARIANT v = g.value(arena);
      label("_Pool::BindInit " + kindText(v));
      hr = pool_->BindInit(v);
      if (hr != S_OK) fail(last_ + ": BindInit raised");
      break;
    }
    case 5:
    case 6: {
      // The peer's statements, their parameters any values at all.
      static const wchar_t* const kSql[] = {
          L"SELECT ?", L"SELECT ?, ?", L"INSERT INTO t VALUES (?)",
          L"SELECT count(*) FROM t WHERE v = ?", L"SELECT typeof(?)"};
      std::vector<VARIANT> args;
      if (g.chance(8)) {
        args.push_back(g.value(arena));
      } else {
        VARIANT sql;
        VariantInit(&sql);
        sql.vt = VT_BSTR;
        sql.bstrVal = SysAllocString(kSql[g.below(std::size(kSql))]);
        arena.strings.push_back(sql.bstrVal);
        args.push_back(sql);
      }
      for (uint32_t n = g.below(3); n > 0; --n) args.push_back(g.value(arena));
      const DISPID id = g.chance(2) ? 8 : 7;
      label(std::string(id == 8 ? "Query" : "Execute") + argsText(args));
      hr = invoke(peer_.get(), id, DISPATCH_METHOD, args, {}, true);
      break;
    }
    case 7: {
      LONG key = static_cast<LONG>(g.below(8)) - 1;
      VARIANT_BOOL checkOut = static_cast<VARIANT_BOOL>(g.bits());
      ComPtr<IDispatch> out;
      label("_Pool::Object " + std::to_string(key));
      hr = pool_->get_Object(&key, g.chance(2) ? &checkOut : nullptr, out.put());
      break;
    }
    case 8: {
      LONG key = static_cast<LONG>(g.below(8)) - 1;
      label("_Pool::Add " + std::to_string(key));
      ComPtr<IDispatch> out;
      hr = pool_->Add(&key, out.put());
      break;
    }
    case 9: {
      LONG key = static_cast<LONG>(g.below(8)) - 1;
      label("_Pool::CheckOut, CheckIn, PooledObject, Remove " + std::to_string(key));
      ComPtr<IDispatch> out;
      outcomes_[pool_->get_CheckOut(&key, out.put())]++;
      outcomes_[pool_->CheckIn(&key)]++;
      ComPtr<_PooledObject> entry;
      hr = pool_->get_PooledObject(&key, entry.put());
      if (entry) entry_ = entry.as<IDispatch>();
      if (g.chance(3)) {
        VARIANT_BOOL removed = VARIANT_FALSE;
        outcomes_[pool_->Remove(&key, &removed)]++;
      }
      break;
    }
    case 10: {
      // Names, member and parameters, in any case and none.
      static const wchar_t* const kNames[] = {L"Object",   L"lSequenceKey", L"BCHECKOUT", L"v",
                                              L"bindinit", L"NoSuch",       L"",          nullptr};
      std::vector<LPOLESTR> names;
      for (uint32_t n = g.below(4); n > 0; --n) {
        names.push_back(const_cast<LPOLESTR>(kNames[g.below(std::size(kNames))]));
      }
      std::vector<DISPID> ids(names.size() + 1);
      const uint32_t which = g.below(4);
      label("GetIDsOfNames on #" + std::to_string(which) + " of " + std::to_string(names.size()));
      hr = target(which)->GetIDsOfNames(IID_NULL, names.empty() ? nullptr : names.data(),
                                        static_cast<UINT>(names.size()), 0, ids.data());
      break;
    }
    default: {
      label("_Pool::Clear");
      if (g.chance(4)) hr = pool_->Clear();
      break;
    }
  }
  outcomes_[hr]++;
  rebind();
}

void Run::tearDown() {
  entry_.reset();
  pool_.reset();
  poolDispatch_.reset();
  peer_.reset();
  client_.reset();
  gen_.reset();
  if (plainDispatch_.refs() != 1 || plainUnknown_.refs() != 1) {
    fail("the caller's objects were not let go: " + std::to_string(plainDispatch_.refs()) + ", " +
         std::to_string(plainUnknown_.refs()));
  }
  if (kp::test::dllCanUnloadNow(L"KpPoolManager.dll") != S_OK)
    fail("KpPoolManager.dll keeps objects alive");
  if (kp::test::dllCanUnloadNow(L"KpDataServices.dll") != S_OK)
    fail("KpDataServices.dll keeps objects alive");
  if (!cwd_.empty()) SetCurrentDirectoryW(cwd_.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t seed = option(argc, argv, "--seed", "KP_VARIANT_FUZZ_SEED", 1);
  const uint64_t count = option(argc, argv, "--count", "KP_VARIANT_FUZZ_COUNT", 2000);
  // Leaks are told from the growth past the first quarter of the calls.
  const uint64_t limitMiB =
      option(argc, argv, "--max-growth-mib", "KP_VARIANT_FUZZ_MAX_GROWTH_MIB", 4);
  bool verbose = false;
  for (int i = 1; i < argc; ++i) verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
  std::printf("variant fuzz: seed %llu, %llu calls\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(count));
  std::fflush(stdout);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  SIZE_T start = 0, end = 0;
  {
    Run run(seed, verbose);
    if (run.setUp()) {
      for (uint64_t i = 0; i < count; ++i) {
        if (i == count / 4) start = privateBytes();
        run.call(i);
      }
      end = privateBytes();
      for (const auto& [hr, n] : run.outcomes()) {
        std::printf("  0x%08lX: %llu\n", static_cast<unsigned long>(hr),
                    static_cast<unsigned long long>(n));
      }
    }
    run.tearDown();
  }
  const double grownMiB =
      (static_cast<double>(end) - static_cast<double>(start)) / (1024.0 * 1024.0);
  std::printf("variant fuzz: private memory %.2f MiB, grew %.2f MiB over the last %llu calls\n",
              static_cast<double>(end) / (1024.0 * 1024.0), grownMiB,
              static_cast<unsigned long long>(count - count / 4));
  if (grownMiB > static_cast<double>(limitMiB)) fail("memory grew beyond the limit");
  CoUninitialize();
  if (g_failures != 0) {
    std::printf("variant fuzz: %d checks FAILED\n", g_failures);
    return 1;
  }
  std::printf("variant fuzz: every call returned, the process survived\n");
  return 0;
}
