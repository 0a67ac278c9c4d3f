// Pool operation costs beside a bare std::unordered_map<int32_t, Entry> lookup with a
// flag flip (std::hash<int32_t> counts as fast, so even a 1-entry map hashes, as
// the pool does), and beside the same with a peer reference handed out, measured in
// the same run: typed calls, late-bound calls by name and by dispatch id, lookup at
// 100, 10,000 and 1,000,000 entries (keys walked in order, 100 hot keys, and at
// 1,000,000 every key in a shuffled order), Add+Remove cycles with the real peer
// (handshake included) with and without a data source beside the in-process
// handshake alone, and the pool's bytes per entry (resident and heap) beside those
// of a std::unordered_map holding the same peers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/creation.h"
#include "platform/latebound.h"
#include "pool/pool.h"
#include "security/component_security.h"

namespace {

using kp::platform::CallKind;
using kp::platform::ObjectRef;
using kp::platform::Variant;
using kp::pool::Pool;
using kp::pool::PoolRef;

// A fresh folder of this run's own, which only its owner may enter (so two runs
// at once share nothing, and no one else can put a store there first), removed
// as the run ends; empty when none could be made.
const std::filesystem::path& runFolder() {
  static const std::filesystem::path made = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "kpbench-XXXXXX").string();
    return mkdtemp(dir.data()) != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
  }();
  // Registered once made is, so that it runs before made is destroyed.
  static const bool removedAtExit = [] {
    return std::atexit([] {
             std::error_code ignored;
             if (!made.empty()) std::filesystem::remove_all(made, ignored);
           }) == 0;
  }();
  (void)removedAtExit;
  return made;
}

// Registers the real peer in a store in the run's folder, once.
void registerPeer() {
  static const bool done = [] {
    if (runFolder().empty()) return false;
    setenv("KP_REGISTRY", (runFolder() / "registry.toml").c_str(), 1);
    void* lib = dlopen(KP_PEER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    auto reg = reinterpret_cast<int32_t (*)()>(dlsym(lib, "DllRegisterServer"));
    return reg != nullptr && reg() == 0;
  }();
  if (!done) std::abort();
}

PoolRef boundPool() {
  registerPeer();
  PoolRef pool = kp::platform::make<Pool>();
  pool->bindInit(Variant::object(kp::platform::make<kp::security::ComponentSecurity>()));
  if (!pool->isBound()) std::abort();
  return pool;
}

// A bound pool with entries 1..n, kept for the whole run (1,000,000 Adds take a while).
Pool& poolWith(int n) {
  static std::unordered_map<int, PoolRef> pools;
  PoolRef& p = pools[n];
  if (!p) {
    p = boundPool();
    for (int k = 1; k <= n; ++k) p->add(k);
  }
  return *p;
}

struct Entry {
  bool available = true;
  void* object = nullptr;
};

// The baseline: a lookup of the Long key in a std::unordered_map plus a flag flip.
std::unordered_map<int32_t, Entry>& mapWith(int n) {
  static std::unordered_map<int, std::unordered_map<int32_t, Entry>> maps;
  auto& m = maps[n];
  if (m.empty()) {
    m.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) m.emplace(k, Entry{});
  }
  return m;
}

// Keys walked in a fixed order, worked out before the timing starts, so that a
// loop times the lookup and not the arithmetic that picks its key.
class KeyWalk {
 public:
  explicit KeyWalk(std::vector<int32_t> keys) : keys_(std::move(keys)) {}
  int32_t next() noexcept {
    const int32_t key = keys_[at_];
    if (++at_ == keys_.size()) at_ = 0;
    return key;
  }

 private:
  std::vector<int32_t> keys_;
  std::size_t at_ = 0;
};

// A walk over every key of a large pool misses the caches on every lookup (the
// memory's cost, not the lookup's); a walk over 100 keys scattered across the pool
// keeps them warm and shows the lookup's own cost.
KeyWalk everyKey(int n) {
  std::vector<int32_t> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  return KeyWalk(std::move(keys));
}
KeyWalk hotKeys(int n) {
  // Scattered, not evenly spaced: keys at a fixed stride land at a fixed stride in
  // memory too, and then fight over the same cache sets.
  std::vector<int32_t> keys;
  for (uint64_t i = 0; i < 100; ++i)
    keys.push_back(static_cast<int32_t>((i * 2654435761u) % static_cast<uint64_t>(n)) + 1);
  return KeyWalk(std::move(keys));
}
// Every key once in a shuffled order, the same in every run: each lookup lands
// anywhere in the table, as the keys of unrelated callers would.
KeyWalk shuffledKeys(int n) {
  std::vector<int32_t> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(20261225));
  return KeyWalk(std::move(keys));
}

void BM_Baseline_MapLookupFlip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto& m = mapWith(n);
  KeyWalk keys = everyKey(n);
  for (auto _ : state) {
    // Two operations, as CheckOut + CheckIn are two.
    const int32_t key = keys.next();
    for (int op = 0; op < 2; ++op) {
      Entry& e = m.find(key)->second;
      e.available = !e.available;
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(BM_Baseline_MapLookupFlip)->Arg(1)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_Baseline_MapLookupFlip_HotKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto& m = mapWith(n);
  KeyWalk keys = hotKeys(n);
  for (auto _ : state) {
    const int32_t key = keys.next();
    for (int op = 0; op < 2; ++op) {
      Entry& e = m.find(key)->second;
      e.available = !e.available;
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(BM_Baseline_MapLookupFlip_HotKeys)->Arg(100)->Arg(10000)->Arg(1000000);

// The same lookup and flip, and what CheckOut must also do: hand out a counted
// reference to the entry's own real peer object, which the caller then lets go.
// The floor of the typed pair, whatever the table: the peer's count is atomic and
// in its own library.
void mapLookupFlipHandOut(benchmark::State& state, KeyWalk (*order)(int)) {
  const int n = static_cast<int>(state.range(0));
  registerPeer();
  static std::unordered_map<int, std::unordered_map<int32_t, std::pair<bool, ObjectRef>>> maps;
  auto& m = maps[n];
  if (m.empty()) {
    m.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
      m.emplace(k, std::pair(true, kp::platform::createObject(u"KpDataServices.Data")));
  }
  KeyWalk keys = order(n);
  for (auto _ : state) {
    const int32_t key = keys.next();
    auto& out = m.find(key)->second;
    out.first = false;
    benchmark::DoNotOptimize(ObjectRef(out.second));
    auto& in = m.find(key)->second;
    in.first = true;
    benchmark::DoNotOptimize(in);
  }
}
void BM_Baseline_MapLookupFlipHandOut(benchmark::State& state) {
  mapLookupFlipHandOut(state, hotKeys);
}
BENCHMARK(BM_Baseline_MapLookupFlipHandOut)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_Baseline_MapLookupFlipHandOut_RandomKeys(benchmark::State& state) {
  mapLookupFlipHandOut(state, shuffledKeys);
}
BENCHMARK(BM_Baseline_MapLookupFlipHandOut_RandomKeys)->Arg(1000000);

void BM_CheckOutCheckIn_Typed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pool& pool = poolWith(n);
  KeyWalk keys = everyKey(n);
  for (auto _ : state) {
    const int32_t key = keys.next();
    benchmark::DoNotOptimize(pool.checkOut(key));
    pool.checkIn(key);
  }
}
BENCHMARK(BM_CheckOutCheckIn_Typed)->Arg(1)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_CheckOutCheckIn_Typed_HotKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pool& pool = poolWith(n);
  KeyWalk keys = hotKeys(n);
  for (auto _ : state) {
    const int32_t key = keys.next();
    benchmark::DoNotOptimize(pool.checkOut(key));
    pool.checkIn(key);
  }
}
BENCHMARK(BM_CheckOutCheckIn_Typed_HotKeys)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_CheckOutCheckIn_Typed_RandomKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pool& pool = poolWith(n);
  KeyWalk keys = shuffledKeys(n);
  for (auto _ : state) {
    const int32_t key = keys.next();
    benchmark::DoNotOptimize(pool.checkOut(key));
    pool.checkIn(key);
  }
}
BENCHMARK(BM_CheckOutCheckIn_Typed_RandomKeys)->Arg(1000000);

void BM_CheckOutCheckIn_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key = Variant::fromLong(keys.next());
    benchmark::DoNotOptimize(kp::platform::call(pool, u"CheckOut", CallKind::PropertyGet, {key}));
    kp::platform::call(pool, u"CheckIn", CallKind::Method, {key});
  }
}
BENCHMARK(BM_CheckOutCheckIn_ByName);

void BM_CheckOutCheckIn_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key[] = {Variant::fromLong(keys.next())};
    benchmark::DoNotOptimize(
        kp::platform::callById(pool, kp::idl::Pool::CheckOut.id, CallKind::PropertyGet, key));
    kp::platform::callById(pool, kp::idl::Pool::CheckIn.id, CallKind::Method, key);
  }
}
BENCHMARK(BM_CheckOutCheckIn_ByDispId);

void BM_Object_Typed(benchmark::State& state) {
  Pool& pool = poolWith(100);
  KeyWalk keys = everyKey(100);
  for (auto _ : state) benchmark::DoNotOptimize(pool.object(keys.next()));
}
BENCHMARK(BM_Object_Typed);

void BM_Object_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kp::platform::call(pool, u"Object", CallKind::PropertyGet,
                                                {Variant::fromLong(keys.next())}));
  }
}
BENCHMARK(BM_Object_ByName);

void BM_Object_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key[] = {Variant::fromLong(keys.next())};
    benchmark::DoNotOptimize(
        kp::platform::callById(pool, kp::idl::Pool::Object.id, CallKind::PropertyGet, key));
  }
}
BENCHMARK(BM_Object_ByDispId);

void BM_PooledObject_Typed(benchmark::State& state) {
  Pool& pool = poolWith(100);
  KeyWalk keys = everyKey(100);
  for (auto _ : state) benchmark::DoNotOptimize(pool.pooledObject(keys.next()));
}
BENCHMARK(BM_PooledObject_Typed);

void BM_PooledObject_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kp::platform::call(pool, u"PooledObject", CallKind::PropertyGet,
                                                {Variant::fromLong(keys.next())}));
  }
}
BENCHMARK(BM_PooledObject_ByName);

void BM_PooledObject_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolWith(100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key[] = {Variant::fromLong(keys.next())};
    benchmark::DoNotOptimize(
        kp::platform::callById(pool, kp::idl::Pool::PooledObject.id, CallKind::PropertyGet, key));
  }
}
BENCHMARK(BM_PooledObject_ByDispId);

// Add + Remove with the real peer: creation by ProgID, the outbound bind with its
// handshake, filing, IsConnected and removal. Without a data source the peer opens
// nothing; with one it opens an SQLite file at creation and Remove closes it.
void addRemoveCycles(benchmark::State& state) {
  PoolRef pool = boundPool();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool->add(1));
    pool->remove(1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_AddRemove_RealPeer_NoDataSource(benchmark::State& state) {
  unsetenv("KP_DATA_SOURCE");
  addRemoveCycles(state);
}
BENCHMARK(BM_AddRemove_RealPeer_NoDataSource);

void BM_AddRemove_RealPeer_WithDataSource(benchmark::State& state) {
  registerPeer();
  const auto file = runFolder() / "data.sqlite";
  setenv("KP_DATA_SOURCE", file.c_str(), 1);
  addRemoveCycles(state);
  unsetenv("KP_DATA_SOURCE");
}
BENCHMARK(BM_AddRemove_RealPeer_WithDataSource);

// The baseline of Add: the in-process handshake alone, one security object's
// HandleBindInit against another's BindReply.
void BM_Baseline_HandshakeAlone(benchmark::State& state) {
  auto server = kp::platform::make<kp::security::ComponentSecurity>();
  auto client = kp::platform::make<kp::security::ComponentSecurity>();
  server->setSecure(true);
  const auto v = Variant::object(client);
  for (auto _ : state) {
    server->handleBindInit(v);
    if (!server->isBound()) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_Baseline_HandshakeAlone);

// The process's memory now: resident bytes (from /proc/self/statm) and heap bytes in
// use, those of blocks malloc maps on its own (a large table is one) included.
// Free pages go back to the system first, so that pages freed earlier and used
// again count as they are touched.
struct Footprint {
  double resident = 0;
  double heap = 0;
  Footprint operator-(const Footprint& o) const { return {resident - o.resident, heap - o.heap}; }
};
Footprint footprint() {
  malloc_trim(0);
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  if (resident == 0) std::abort();
  const struct mallinfo2 info = mallinfo2();
  return {static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)),
          static_cast<double>(info.uordblks + info.hblkhd)};
}

// Bytes per entry of what fill(n) returns, n entries each holding a fresh peer, the
// peer's own object aside: the growth of filling it less that of making as many
// peers alone (into a vector whose pages are touched before the first reading).
template <class Fill>
void bytesPerEntry(benchmark::State& state, Fill fill) {
  const int n = static_cast<int>(state.range(0));
  registerPeer();
  Footprint perEntry;
  for (auto _ : state) {
    Footprint peersOnly;
    {
      std::vector<ObjectRef> peers(static_cast<std::size_t>(n));
      const Footprint before = footprint();
      for (ObjectRef& peer : peers) peer = kp::platform::createObject(u"KpDataServices.Data");
      peersOnly = footprint() - before;
    }
    const Footprint before = footprint();
    const auto filled = fill(n);
    const Footprint grown = footprint() - before - peersOnly;
    perEntry = {grown.resident / n, grown.heap / n};
  }
  state.counters["resident_bytes_per_entry"] = perEntry.resident;
  state.counters["heap_bytes_per_entry"] = perEntry.heap;
}

// The pool's bytes per entry at 1,000,000 entries.
void BM_BytesPerEntry(benchmark::State& state) {
  bytesPerEntry(state, [](int n) {
    PoolRef pool = boundPool();
    for (int k = 1; k <= n; ++k) pool->add(k);
    return pool;
  });
}
BENCHMARK(BM_BytesPerEntry)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The baseline, measured the same way: a std::unordered_map<int32_t> filed one key
// at a time, as Add files them, each value a flag and a reference to its peer.
void BM_Baseline_MapBytesPerEntry(benchmark::State& state) {
  bytesPerEntry(state, [](int n) {
    std::unordered_map<int32_t, std::pair<bool, ObjectRef>> m;
    for (int k = 1; k <= n; ++k)
      m.emplace(k, std::pair(true, kp::platform::createObject(u"KpDataServices.Data")));
    return m;
  });
}
BENCHMARK(BM_Baseline_MapBytesPerEntry)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
