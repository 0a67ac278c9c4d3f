// The pool's table: filing, growth, removal by backward shift, and the filing
// order kept beside the slots.
#include "pool/entry_table.h"

#include <utility>

namespace kp::pool {
namespace {

// The first table: 16 slots, four cache lines.
constexpr unsigned kFirstBits = 4;
// A run of removals at the end of the filing order is taken back at once; holes
// elsewhere wait until they are most of it.
constexpr std::size_t kFewHoles = 32;

}  // namespace

EntryTable::EntryTable(EntryTable&& other) noexcept
    : slots_(std::move(other.slots_)),
      mask_(std::exchange(other.mask_, 0)),
      shift_(std::exchange(other.shift_, 64)),
      size_(std::exchange(other.size_, 0)),
      order_(std::move(other.order_)),
      holes_(std::exchange(other.holes_, 0)) {
  other.order_.clear();
}

EntryTable& EntryTable::operator=(EntryTable&& other) noexcept {
  EntryTable taken(std::move(other));
  std::swap(slots_, taken.slots_);
  std::swap(mask_, taken.mask_);
  std::swap(shift_, taken.shift_);
  std::swap(size_, taken.size_);
  std::swap(order_, taken.order_);
  std::swap(holes_, taken.holes_);
  return *this;
}

EntryTable::~EntryTable() = default;

void EntryTable::place(const Slot& s) noexcept {
  std::size_t i = home(s.key);
  while (slots_[i].key != 0) i = (i + 1) & mask_;
  slots_[i] = s;
}

void EntryTable::grow() {
  const unsigned bits = slots_ ? 64 - shift_ + 1 : kFirstBits;
  const std::size_t capacity = std::size_t{1} << bits;
  std::unique_ptr<Slot[]> old = std::exchange(slots_, std::make_unique<Slot[]>(capacity));
  const std::size_t oldCapacity = old ? mask_ + 1 : 0;
  mask_ = capacity - 1;
  shift_ = 64 - bits;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].key != 0) place(old[i]);
  }
}

EntryTable::Slot& EntryTable::insert(int32_t key, uintptr_t word) {
  if (!slots_ || (size_ + 1) * 4 > (mask_ + 1) * 3) grow();
  order_.push_back(key);  // if this fails, the table has only grown
  ++size_;
  std::size_t i = home(key);
  while (slots_[i].key != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{key, static_cast<uint32_t>(order_.size() - 1), word};
  return slots_[i];
}

uintptr_t EntryTable::erase(Slot& slot) noexcept {
  const uintptr_t word = slot.word;
  order_[slot.order] = 0;
  ++holes_;
  // Each slot behind, up to the next free one, moves into the gap unless its home
  // lies after the gap: then it is reached without passing the gap.
  auto i = static_cast<std::size_t>(&slot - slots_.get());
  for (std::size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
    const std::size_t h = home(slots_[j].key);
    if (((j - h) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
  while (!order_.empty() && order_.back() == 0) {
    order_.pop_back();
    --holes_;
  }
  if (holes_ > kFewHoles && holes_ * 2 > order_.size()) compactOrder();
  return word;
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
