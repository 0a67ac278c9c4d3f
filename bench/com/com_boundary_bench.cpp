// The cost of the COM boundary: CheckOut+CheckIn on a bound pool of 100 entries
// through the _Pool vtable, through IDispatch::Invoke by dispatch id and by
// GetIDsOfNames+Invoke (as a script engine that caches nothing calls), by
// dispatch id with the key as a Double (as a script's arithmetic makes it) and as
// a Single (which only the member table takes), each beside
// the same pair on a core pool::Pool called directly, all in one run. Both pools
// are filled by Add with the test peer registered as "KpDataServices.Data"; the COM
// pool lives in KpPoolManager.dll, registered by regsvr32 as the callers find it
// (scripts/windows-bench.sh registers both libraries). Reports the medians of the
// repetitions and their ratios to the direct core call, and those of the two
// late-bound paths to the vtable.
#include <benchmark/benchmark.h>
#include <objbase.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/class_ids.h"
#include "component/pool_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/values.h"
#include "platform/files.h"
#include "pool/pool.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/com/key_call.h"
#include "support/com/test_files.h"
#include "support/com/variant_args.h"

namespace {

using kp::platform::com::ComPtr;

constexpr int32_t kEntries = 100;

// A walk over every entry's key, worked out before the timing starts, so that a
// loop times the call and not the arithmetic that picks its key (a 64-bit modulo is
// a library call on 32-bit Windows).
class KeyWalk {
 public:
  KeyWalk() {
    for (int32_t k = 0; k < kEntries; ++k) keys_[static_cast<std::size_t>(k)] = k + 1;
  }
  int32_t next() noexcept {
    const int32_t key = keys_[at_];
    if (++at_ == keys_.size()) at_ = 0;
    return key;
  }

 private:
  std::array<int32_t, kEntries> keys_{};
  std::size_t at_ = 0;
};

// The two pools, bound and filled once for the whole run.
struct Pools {
  kp::pool::PoolRef core;
  ComPtr<_Pool> com;
  ComPtr<IDispatch> comByName;
};
Pools* pools = nullptr;

// What stops the run before it measures anything, or empty.
std::string makePools(Pools& out) {
  out.core = kp::platform::make<kp::pool::Pool>();
  out.core->bindInit(
      kp::platform::Variant::object(kp::platform::make<kp::security::ComponentSecurity>()));
  if (!out.core->isBound()) return "the core pool refused its security object";
  for (int32_t key = 1; key <= kEntries; ++key) {
    if (!out.core->add(key)) return "the core pool filed no peer: is KpTestPeer.dll registered?";
  }

  const std::wstring clsidText = kp::test::wide(kp::component::kClsidPool);
  CLSID clsid{};
  if (FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) return "bad class id";
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(_Pool), out.com.putVoid()) !=
      S_OK) {
    return "KpPoolManager.Pool is not registered (scripts/windows-bench.sh registers it)";
  }
  const kp::security::SecurityRef client = kp::platform::make<kp::security::ComponentSecurity>();
  const auto clientFace =
      ComPtr<IDispatch>::adopt(kp::platform::com::dispatchOf(kp::platform::ObjectRef(client)));
  VARIANT_BOOL bound = VARIANT_FALSE;
  if (out.com->BindInit(kp::test::objectArg(clientFace.get())) != S_OK ||
      out.com->get_IsBound(&bound) != S_OK || bound != VARIANT_TRUE) {
    return "the COM pool refused the bind";
  }
  for (LONG key = 1; key <= kEntries; ++key) {
    ComPtr<IDispatch> added;
    if (out.com->Add(&key, added.put()) != S_OK || !added) {
      return "the COM pool filed no peer: is KpTestPeer.dll registered?";
    }
  }
  out.comByName = out.com.as<IDispatch>();
  if (!out.comByName) return "the COM pool has no IDispatch";
  return {};
}

void BM_CheckOutCheckIn_DirectCore(benchmark::State& state) {
  kp::pool::Pool& pool = *pools->core;
  KeyWalk keys;
  for (auto _ : state) {
    const int32_t key = keys.next();
    kp::platform::ObjectRef out = pool.checkOut(key);
    benchmark::DoNotOptimize(out);
    if (!out) {
      state.SkipWithError("CheckOut lent nothing");
      break;
    }
    pool.checkIn(key);
  }
}
BENCHMARK(BM_CheckOutCheckIn_DirectCore);

void BM_CheckOutCheckIn_Vtable(benchmark::State& state) {
  _Pool* pool = pools->com.get();
  KeyWalk keys;
  for (auto _ : state) {
    LONG key = keys.next();
    ComPtr<IDispatch> out;
    const HRESULT checkedOut = pool->get_CheckOut(&key, out.put());
    benchmark::DoNotOptimize(out);
    if (checkedOut != S_OK || !out || pool->CheckIn(&key) != S_OK) {
      state.SkipWithError("CheckOut or CheckIn failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutCheckIn_Vtable);

using kp::test::invokeWithKey;

// The member names a caller passes, kept for the run, so that the loop times the
// lookup and not a copy of the name.
OLECHAR kCheckOutName[] = L"CheckOut";
OLECHAR kCheckInName[] = L"CheckIn";

DISPID idOf(IDispatch* target, OLECHAR* name) {
  LPOLESTR names[] = {name};
  DISPID id = DISPID_UNKNOWN;
  return target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK
             ? id
             : DISPID_UNKNOWN;
}

void BM_CheckOutCheckIn_InvokeByDispId(benchmark::State& state) {
  IDispatch* pool = pools->comByName.get();
  KeyWalk keys;
  for (auto _ : state) {
    const LONG key = keys.next();
    if (invokeWithKey(pool, kp::idl::Pool::CheckOut.id, DISPATCH_PROPERTYGET, VT_I4, key, true) !=
            S_OK ||
        invokeWithKey(pool, kp::idl::Pool::CheckIn.id, DISPATCH_METHOD, VT_I4, key, false) !=
            S_OK) {
      state.SkipWithError("Invoke failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutCheckIn_InvokeByDispId);

void BM_CheckOutCheckIn_InvokeByDispIdKeyAsDouble(benchmark::State& state) {
  IDispatch* pool = pools->comByName.get();
  KeyWalk keys;
  for (auto _ : state) {
    const LONG key = keys.next();
    if (invokeWithKey(pool, kp::idl::Pool::CheckOut.id, DISPATCH_PROPERTYGET, VT_R8, key, true) !=
            S_OK ||
        invokeWithKey(pool, kp::idl::Pool::CheckIn.id, DISPATCH_METHOD, VT_R8, key, false) !=
            S_OK) {
      state.SkipWithError("Invoke failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutCheckIn_InvokeByDispIdKeyAsDouble);

void BM_CheckOutCheckIn_InvokeByDispIdKeyAsSingle(benchmark::State& state) {
  IDispatch* pool = pools->comByName.get();
  KeyWalk keys;
  for (auto _ : state) {
    const LONG key = keys.next();
    if (invokeWithKey(pool, kp::idl::Pool::CheckOut.id, DISPATCH_PROPERTYGET, VT_R4, key, true) !=
            S_OK ||
        invokeWithKey(pool, kp::idl::Pool::CheckIn.id, DISPATCH_METHOD, VT_R4, key, false) !=
            S_OK) {
      state.SkipWithError("Invoke failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutCheckIn_InvokeByDispIdKeyAsSingle);

void BM_CheckOutCheckIn_GetIDsOfNamesInvoke(benchmark::State& state) {
  IDispatch* pool = pools->comByName.get();
  KeyWalk keys;
  for (auto _ : state) {
    const LONG key = keys.next();
    const DISPID checkOut = idOf(pool, kCheckOutName);
    if (invokeWithKey(pool, checkOut, DISPATCH_PROPERTYGET, VT_I4, key, true) != S_OK) {
      state.SkipWithError("CheckOut by name failed");
      break;
    }
    const DISPID checkIn = idOf(pool, kCheckInName);
    if (invokeWithKey(pool, checkIn, DISPATCH_METHOD, VT_I4, key, false) != S_OK) {
      state.SkipWithError("CheckIn by name failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutCheckIn_GetIDsOfNamesInvoke);

// The console report, then each path's median beside the direct core call's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // With a single repetition there is no median: the one run stands for it.
      if (!median && run.run_type != Run::RT_Iteration) continue;
      Figure& f = figures_[run.run_name.str()];
      if (f.median && !median) continue;
      f = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
           benchmark::GetTimeUnitString(run.time_unit), median};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Row {
      const char* name;
      const char* what;
    };
    constexpr Row kRows[] = {
        {"BM_CheckOutCheckIn_DirectCore", "direct core (pool::Pool)"},
        {"BM_CheckOutCheckIn_Vtable", "_Pool vtable"},
        {"BM_CheckOutCheckIn_InvokeByDispId", "IDispatch::Invoke by dispatch id"},
        {"BM_CheckOutCheckIn_GetIDsOfNamesInvoke", "GetIDsOfNames + Invoke"},
        {"BM_CheckOutCheckIn_InvokeByDispIdKeyAsDouble", "Invoke, Double key"},
        {"BM_CheckOutCheckIn_InvokeByDispIdKeyAsSingle", "Invoke, Single key (member table)"},
    };
    const auto base = figures_.find(kRows[0].name);
    if (base == figures_.end()) return;
    std::FILE* out = stdout;
    std::fflush(out);
    GetOutputStream().flush();
    std::fprintf(out, "\nCheckOut+CheckIn on %d entries, %s, ratio to the direct core call:\n",
                 kEntries, base->second.median ? "medians of the repetitions" : "one run each");
    std::fprintf(out, "  %-34s %12s %12s %8s %8s\n", "", "real", "cpu", "real", "cpu");
    for (const Row& row : kRows) {
      const auto it = figures_.find(row.name);
      if (it == figures_.end()) continue;
      const Figure& f = it->second;
      std::fprintf(out, "  %-34s %9.1f %-2s %9.1f %-2s %7.2fx %7.2fx\n", row.what, f.real,
                   f.unit.c_str(), f.cpu, f.unit.c_str(), f.real / base->second.real,
                   f.cpu / base->second.cpu);
    }
    const auto vtable = figures_.find(kRows[1].name);
    if (vtable != figures_.end()) {
      const double ratio = vtable->second.real / base->second.real;
      std::fprintf(out, "  the vtable is %s the aim of 1.3x the direct core call\n",
                   ratio <= 1.3 ? "within" : "OVER");
      // The late-bound paths beside the vtable, each with its aim.
      constexpr struct {
        const char* name;
        const char* what;
        double aim;
      } kLateBound[] = {{kRows[2].name, "Invoke by dispatch id", 2.0},
                        {kRows[3].name, "GetIDsOfNames + Invoke", 3.0},
                        {kRows[4].name, "Invoke with a Double key", 3.0}};
      for (const auto& row : kLateBound) {
        const auto it = figures_.find(row.name);
        if (it == figures_.end()) continue;
        const double toVtable = it->second.real / vtable->second.real;
        std::fprintf(out, "  %s is %.2fx the vtable, %s the aim of %.0fx\n", row.what, toVtable,
                     toVtable <= row.aim ? "within" : "OVER", row.aim);
      }
    }
#ifndef NDEBUG
    std::fprintf(out, "  (a debug build of the component: compare ratios rather than times)\n");
#endif
    std::fflush(out);
  }

 private:
  struct Figure {
    double real = 0;
    double cpu = 0;
    std::string unit;
    bool median = false;
  };
  std::map<std::string, Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults that a flag given on the command line overrides (the last one wins):
  // repetitions, interleaved so that a slow spell of a shared machine spreads over
  // every path rather than falling on one, and only their aggregates reported.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=10";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int rc = 0;
  {
    // A private settings file of the run's own, shared by the DLL, the peers and the
    // core pool of this process.
    const kp::test::TempFolder folder;
    const std::string path = folder.path() + "\\kpsecurity.toml";
    kp::platform::writePrivateFile(path, kp::security::generateSettingsToml());
    SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", kp::test::wide(path).c_str());

    auto made = std::make_unique<Pools>();
    std::string failure;
    try {
      failure = makePools(*made);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "kp_com_bench: %s\n", failure.c_str());
      rc = 1;
    } else {
      pools = made.get();
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      pools = nullptr;
    }
  }
  benchmark::Shutdown();
  CoUninitialize();
  return rc;
}
