// Pool operation costs beside floors measured in the same run: typed CheckOut+CheckIn
// in each pattern of keys (every key in order at 1 to 10,000,000 entries, every key
// shuffled, 100 hot keys, multiples of 2^10 and of 2^16), each beside a
// std::unordered_map with the same keys that hands out the same peer reference;
// a bare map lookup with a flag flip (std::hash<int32_t> counts as fast, so even a
// 1-entry map hashes, as the pool does); late-bound calls by name and by dispatch
// id; Add+Remove cycles with the real peer (handshake included) with and without a
// data source beside the in-process handshake alone; and the pool's bytes per
// entry (resident and heap) beside those of a std::unordered_map holding the same
// peers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "ratios.h"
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

// The key patterns a pool is walked in, each timed beside its own floor: the same
// keys, filed in the same order, in a std::unordered_map<int32_t> that flips a flag
// and hands out a counted reference to the same peer object, walked in the same
// order. std::hash<int32_t> is the identity here, so the map files keys in order
// side by side as well: for keys walked in order it is the floor that a table
// placing them by hash would miss by far.
struct Pattern {
  std::vector<int32_t> (*keys)(int n);  // the keys filed, in filing order
  KeyWalk (*walk)(const std::vector<int32_t>& keys);
};

std::vector<int32_t> runFrom1(int n) {
  std::vector<int32_t> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  return keys;
}
// Keys at a stride of a power of two, as far as the Long range allows (2^31 / 2^16
// leaves 32,767 of them).
template <int kShift>
std::vector<int32_t> multiplesOf(int n) {
  const int most = static_cast<int>(INT32_MAX >> kShift);
  std::vector<int32_t> keys;
  for (int k = 1; k <= std::min(n, most); ++k) keys.push_back(k << kShift);
  return keys;
}

KeyWalk walkInOrder(const std::vector<int32_t>& keys) {
  return KeyWalk(keys);
}
KeyWalk walkShuffled(const std::vector<int32_t>& keys) {
  std::vector<int32_t> walk = keys;
  std::shuffle(walk.begin(), walk.end(), std::mt19937(20261225));
  return KeyWalk(std::move(walk));
}
// 100 keys scattered among the filed ones (not evenly spaced: keys at a fixed
// stride would fight over the same cache sets).
KeyWalk walkHot(const std::vector<int32_t>& keys) {
  std::vector<int32_t> walk;
  for (uint64_t i = 0; i < 100; ++i)
    walk.push_back(keys[static_cast<std::size_t>((i * 2654435761u) % keys.size())]);
  return KeyWalk(std::move(walk));
}

constexpr Pattern kInOrder{runFrom1, walkInOrder};
constexpr Pattern kShuffled{runFrom1, walkShuffled};
constexpr Pattern kHot{runFrom1, walkHot};
constexpr Pattern kStride1024{multiplesOf<10>, walkInOrder};
constexpr Pattern kStride65536{multiplesOf<16>, walkInOrder};

// A bound pool holding the pattern's keys for n, kept for the whole run.
Pool& poolOf(const Pattern& p, int n) {
  static std::map<std::pair<void*, int>, PoolRef> pools;
  PoolRef& pool = pools[{reinterpret_cast<void*>(p.keys), n}];
  if (!pool) {
    pool = boundPool();
    for (const int32_t key : p.keys(n)) pool->add(key);
  }
  return *pool;
}

using HandOutMap = std::unordered_map<int32_t, std::pair<bool, ObjectRef>>;
// The floor's map: the pool's keys in its filing order, each with the pool's own
// peer object.
HandOutMap& mapOf(const Pattern& p, int n) {
  static std::map<std::pair<void*, int>, HandOutMap> maps;
  HandOutMap& m = maps[{reinterpret_cast<void*>(p.keys), n}];
  if (m.empty()) {
    Pool& pool = poolOf(p, n);
    const std::vector<int32_t> keys = p.keys(n);
    m.reserve(keys.size());
    for (const int32_t key : keys) m.emplace(key, std::pair(true, pool.object(key)));
  }
  return m;
}

// The floor: the same lookup and flip, and what CheckOut must also do: hand out a
// counted reference to the entry's own real peer object, which the caller then
// lets go. The peer's count is atomic and in its own library.
void handOutFloor(benchmark::State& state, const Pattern& p) {
  const int n = static_cast<int>(state.range(0));
  HandOutMap& m = mapOf(p, n);
  KeyWalk keys = p.walk(p.keys(n));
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

void typedPair(benchmark::State& state, const Pattern& p) {
  const int n = static_cast<int>(state.range(0));
  Pool& pool = poolOf(p, n);
  KeyWalk keys = p.walk(p.keys(n));
  for (auto _ : state) {
    const int32_t key = keys.next();
    benchmark::DoNotOptimize(pool.checkOut(key));
    pool.checkIn(key);
  }
}

// Every key in order (the name the commons-pool2 comparison reads at 100).
void BM_CheckOutCheckIn_Typed(benchmark::State& state) {
  typedPair(state, kInOrder);
}
BENCHMARK(BM_CheckOutCheckIn_Typed)->Arg(1)->Arg(100)->Arg(10000)->Arg(1000000)->Arg(10000000);
void BM_Floor_InOrder(benchmark::State& state) {
  handOutFloor(state, kInOrder);
}
BENCHMARK(BM_Floor_InOrder)->Arg(1)->Arg(100)->Arg(10000)->Arg(1000000)->Arg(10000000);

void BM_CheckOutCheckIn_Typed_RandomKeys(benchmark::State& state) {
  typedPair(state, kShuffled);
}
BENCHMARK(BM_CheckOutCheckIn_Typed_RandomKeys)->Arg(1000000);
void BM_Floor_RandomKeys(benchmark::State& state) {
  handOutFloor(state, kShuffled);
}
BENCHMARK(BM_Floor_RandomKeys)->Arg(1000000);

void BM_CheckOutCheckIn_Typed_HotKeys(benchmark::State& state) {
  typedPair(state, kHot);
}
BENCHMARK(BM_CheckOutCheckIn_Typed_HotKeys)->Arg(100)->Arg(10000)->Arg(1000000);
void BM_Floor_HotKeys(benchmark::State& state) {
  handOutFloor(state, kHot);
}
BENCHMARK(BM_Floor_HotKeys)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_CheckOutCheckIn_Typed_Stride1024(benchmark::State& state) {
  typedPair(state, kStride1024);
}
BENCHMARK(BM_CheckOutCheckIn_Typed_Stride1024)->Arg(1000000);
void BM_Floor_Stride1024(benchmark::State& state) {
  handOutFloor(state, kStride1024);
}
BENCHMARK(BM_Floor_Stride1024)->Arg(1000000);

void BM_CheckOutCheckIn_Typed_Stride65536(benchmark::State& state) {
  typedPair(state, kStride65536);
}
BENCHMARK(BM_CheckOutCheckIn_Typed_Stride65536)->Arg(32767);
void BM_Floor_Stride65536(benchmark::State& state) {
  handOutFloor(state, kStride65536);
}
BENCHMARK(BM_Floor_Stride65536)->Arg(32767);

// Each pattern beside its floor, with its aim.
const bool kRatios = [] {
  using kp::bench::compare;
  compare("every key in order, 100", "BM_CheckOutCheckIn_Typed/100", "BM_Floor_InOrder/100");
  compare("every key in order, 10^4", "BM_CheckOutCheckIn_Typed/10000", "BM_Floor_InOrder/10000");
  compare("every key in order, 10^6", "BM_CheckOutCheckIn_Typed/1000000",
          "BM_Floor_InOrder/1000000", 1.3);
  compare("every key in order, 10^7", "BM_CheckOutCheckIn_Typed/10000000",
          "BM_Floor_InOrder/10000000", 1.3);
  compare("every key shuffled, 10^6", "BM_CheckOutCheckIn_Typed_RandomKeys/1000000",
          "BM_Floor_RandomKeys/1000000", 1.3);
  compare("100 hot keys of 100", "BM_CheckOutCheckIn_Typed_HotKeys/100", "BM_Floor_HotKeys/100");
  compare("100 hot keys of 10^6", "BM_CheckOutCheckIn_Typed_HotKeys/1000000",
          "BM_Floor_HotKeys/1000000", 1.15);
  compare("multiples of 2^10, 10^6 in order", "BM_CheckOutCheckIn_Typed_Stride1024/1000000",
          "BM_Floor_Stride1024/1000000", 1.3);
  compare("multiples of 2^16, all 32,767 in order", "BM_CheckOutCheckIn_Typed_Stride65536/32767",
          "BM_Floor_Stride65536/32767", 1.3);
  return true;
}();

void BM_CheckOutCheckIn_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key = Variant::fromLong(keys.next());
    benchmark::DoNotOptimize(kp::platform::call(pool, u"CheckOut", CallKind::PropertyGet, {key}));
    kp::platform::call(pool, u"CheckIn", CallKind::Method, {key});
  }
}
BENCHMARK(BM_CheckOutCheckIn_ByName);

void BM_CheckOutCheckIn_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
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
  Pool& pool = poolOf(kInOrder, 100);
  KeyWalk keys = everyKey(100);
  for (auto _ : state) benchmark::DoNotOptimize(pool.object(keys.next()));
}
BENCHMARK(BM_Object_Typed);

void BM_Object_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kp::platform::call(pool, u"Object", CallKind::PropertyGet,
                                                {Variant::fromLong(keys.next())}));
  }
}
BENCHMARK(BM_Object_ByName);

void BM_Object_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    const Variant key[] = {Variant::fromLong(keys.next())};
    benchmark::DoNotOptimize(
        kp::platform::callById(pool, kp::idl::Pool::Object.id, CallKind::PropertyGet, key));
  }
}
BENCHMARK(BM_Object_ByDispId);

void BM_PooledObject_Typed(benchmark::State& state) {
  Pool& pool = poolOf(kInOrder, 100);
  KeyWalk keys = everyKey(100);
  for (auto _ : state) benchmark::DoNotOptimize(pool.pooledObject(keys.next()));
}
BENCHMARK(BM_PooledObject_Typed);

void BM_PooledObject_ByName(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
  KeyWalk keys = everyKey(100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kp::platform::call(pool, u"PooledObject", CallKind::PropertyGet,
                                                {Variant::fromLong(keys.next())}));
  }
}
BENCHMARK(BM_PooledObject_ByName);

void BM_PooledObject_ByDispId(benchmark::State& state) {
  const ObjectRef pool(&poolOf(kInOrder, 100));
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
BENCHMARK(BM_BytesPerEntry)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_Baseline_MapBytesPerEntry)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
