// The pool's table: filing within reach of a key's home or in the second array,
// growth, removal by backward shift, and the filing order kept beside the slots.
#include "pool/entry_table.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace kp::pool {
namespace {

// The first main array: 16 slots, four cache lines.
constexpr unsigned kFirstBits = 4;
// The first second array: 8 slots.
constexpr unsigned kFirstOverflowBits = 3;
// How far past its home a key may lie in the main array: four cache lines, which
// keys at a stride rarely need, while a key whose home falls inside a long run of
// others (keys 1..n and 2^30 + 1..n, say, whose homes happen to overlap) goes
// to the second array rather than to the run's far end.
constexpr std::size_t kReach = 16;
// A run of removals at the end of the filing order is taken back at once; holes
// elsewhere wait until they are most of it.
constexpr std::size_t kFewHoles = 32;
constexpr std::size_t kNone = ~std::size_t{0};
// How far below the capacity the main array's prime lies, at least. Keys at a
// power-of-two stride that the array's size divides come round to the same slots
// after each lap of the array, shifted by the gap, so runs of up to this many keys
// at such a stride stay clear of each other lap after lap; and a walk over keys as
// far apart as the array is long steps by the gap, 2 KiB, a stride the processor's
// prefetcher follows (a step of a fraction of the array it does not).
constexpr std::size_t kPrimeGap = 128;

// The largest prime at most n (n >= 2), by trial division: once per growth, and
// a few hundred microseconds at the largest sizes.
uint32_t primeAtMost(std::size_t n) {
  for (;; --n) {
    bool prime = n >= 2;
    for (std::size_t d = 2; prime && d * d <= n; ++d) prime = n % d != 0;
    if (prime) return static_cast<uint32_t>(n);
  }
}

}  // namespace

EntryTable::EntryTable(EntryTable&& other) noexcept
    : main_(std::exchange(other.main_, Array{})),
      overflow_(std::exchange(other.overflow_, Array{})),
      size_(std::exchange(other.size_, 0)),
      order_(std::move(other.order_)),
      holes_(std::exchange(other.holes_, 0)) {
  other.order_.clear();
}

EntryTable& EntryTable::operator=(EntryTable&& other) noexcept {
  EntryTable taken(std::move(other));
  std::swap(main_, taken.main_);
  std::swap(overflow_, taken.overflow_);
  std::swap(size_, taken.size_);
  std::swap(order_, taken.order_);
  std::swap(holes_, taken.holes_);
  return *this;
}

EntryTable::~EntryTable() = default;

void EntryTable::Array::make(unsigned newBits) {
  const std::size_t n = std::size_t{1} << newBits;
  slots = std::make_unique<Entry[]>(n);
  mask = n - 1;
  bits = newBits;
  hashShift = 64 - newBits;
  homes = primeAtMost(n - std::min(kPrimeGap, n / 8));
  homesInverse = ~uint64_t{0} / homes + 1;
  size = 0;
  longest = 0;
}

std::size_t EntryTable::Array::freeWithinReach(int32_t key) const noexcept {
  std::size_t i = inOrderHome(key);
  for (std::size_t past = 0; past <= kReach; ++past, i = (i + 1) & mask) {
    if (slots[i].key == 0) return i;
  }
  return kNone;
}

EntryTable::Entry& EntryTable::Array::putAt(std::size_t at, const Entry& s) noexcept {
  const std::size_t past = (at - inOrderHome(s.key)) & mask;
  if (past > longest) longest = past;
  ++size;
  return slots[at] = s;
}

EntryTable::Entry& EntryTable::Array::putScattered(const Entry& s) noexcept {
  std::size_t i = scatteredHome(s.key);
  while (slots[i].key != 0) i = (i + 1) & mask;
  ++size;
  return slots[i] = s;
}

// The second array is kept at most half full: its keys are few, and each of its
// lookups has read the main array's reach already.
void EntryTable::Array::roomForOneMore() {
  if ((size + 1) * 2 <= capacity()) return;
  Array larger;
  larger.make(slots ? bits + 1 : kFirstOverflowBits);
  for (std::size_t i = 0; i < capacity(); ++i) {
    if (slots[i].key != 0) larger.putScattered(slots[i]);
  }
  *this = std::move(larger);
}

// Both arrays are made again, the main one twice as large, and every key placed
// afresh (keys that overflowed a smaller array mostly find room in the larger
// one); the table changes only once all is placed. The second array's keys go
// first: they come in the order of their hash, and those last in it would
// otherwise be the ones to find the main array full, and crowd one end of the
// new second array.
void EntryTable::grow() {
  Array main;
  main.make(main_.slots ? main_.bits + 1 : kFirstBits);
  Array overflow;
  for (const Array* from : {&overflow_, &main_}) {
    for (std::size_t i = 0; i < from->capacity(); ++i) {
      const Entry& s = from->slots[i];
      if (s.key == 0) continue;
      if (const std::size_t at = main.freeWithinReach(s.key); at != kNone) {
        main.putAt(at, s);
      } else {
        overflow.roomForOneMore();
        overflow.putScattered(s);
      }
    }
  }
  main_ = std::move(main);
  overflow_ = std::move(overflow);
}

EntryTable::Entry& EntryTable::insert(int32_t key, EntryWord word) {
  if (!main_.slots || (size_ + 1) * 4 > main_.capacity() * 3) grow();
  const std::size_t at = main_.freeWithinReach(key);
  if (at == kNone) overflow_.roomForOneMore();
  order_.push_back(key);  // if this fails, the table has only grown
  ++size_;
  const Entry s{key, static_cast<uint32_t>(order_.size() - 1), word};
  return at != kNone ? main_.putAt(at, s) : overflow_.putScattered(s);
}

EntryWord EntryTable::erase(Entry& entry) noexcept {
  const EntryWord word = entry.word;
  order_[entry.order] = 0;
  ++holes_;
  const bool inMain = &entry >= main_.slots.get() && &entry <= &main_.slots[main_.mask];
  Array& a = inMain ? main_ : overflow_;
  // Each slot behind, up to the next free one, moves into the gap unless its home
  // lies after the gap: then it is reached without passing the gap. A slot moves
  // only nearer its home, so the main array's keys stay within reach.
  auto i = static_cast<std::size_t>(&entry - a.slots.get());
  for (std::size_t j = (i + 1) & a.mask; a.slots[j].key != 0; j = (j + 1) & a.mask) {
    const std::size_t h = inMain ? a.inOrderHome(a.slots[j].key) : a.scatteredHome(a.slots[j].key);
    if (((j - h) & a.mask) >= ((j - i) & a.mask)) {
      a.slots[i] = a.slots[j];
      i = j;
    }
  }
  a.slots[i] = Entry{};
  --a.size;
  --size_;
  while (!order_.empty() && order_.back() == 0) {
    order_.pop_back();
    --holes_;
  }
  if (holes_ > kFewHoles && holes_ * 2 > order_.size()) compactOrder();
  return word;
}

std::size_t EntryTable::reads(int32_t key) const noexcept {
  if (size_ == 0) return 0;
  std::size_t n = 0;
  std::size_t i = main_.inOrderHome(key);
  for (std::size_t left = main_.longest;; --left, i = (i + 1) & main_.mask) {
    ++n;
    const Entry& s = main_.slots[i];
    if (s.key == 0 || s.key == key) return n;
    if (left == 0) break;
  }
  if (overflow_.size == 0) return n;
  for (i = overflow_.scatteredHome(key);; i = (i + 1) & overflow_.mask) {
    ++n;
    if (overflow_.slots[i].key == 0 || overflow_.slots[i].key == key) return n;
  }
}

void EntryTable::compactOrder() noexcept {
  std::size_t kept = 0;
  for (const int32_t key : order_) {
    if (key == 0) continue;
    find(key)->order = static_cast<uint32_t>(kept);
    order_[kept++] = key;
  }
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(kept), order_.end());
  holes_ = 0;
}

}  // namespace kp::pool
