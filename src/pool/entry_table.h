// The pool's table: entries under their Long keys (> 0) in one open-addressed array
// of small slots, each holding the key, the entry's place in the filing order and
// one word the pool gives its meaning. A lookup reads a single slot, nearly always
// a single cache line, so a lookup in a large pool costs one miss. Probing is
// linear; removal shifts the slots behind back, so no tombstones accumulate. The
// table grows to twice its size past three quarters full and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kp::pool {

class EntryTable {
 public:
  struct Slot {
    int32_t key = 0;     // 0: the slot is free (the pool files only keys > 0)
    uint32_t order = 0;  // where the key stands in the filing order
    uintptr_t word = 0;  // the pool's
  };

  EntryTable() = default;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;
  EntryTable(EntryTable&& other) noexcept;
  EntryTable& operator=(EntryTable&& other) noexcept;
  ~EntryTable();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Slots in the array; for tests.
  std::size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }

  // The key's slot, or nullptr. Inline: every pool operation looks up its key. A
  // slot stays where it is until the next insert or erase.
  Slot* find(int32_t key) const noexcept {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      // Free first: 0 is no key, and a lookup of it must not find a free slot.
      if (s.key == 0) return nullptr;
      if (s.key == key) return &s;
    }
  }

  // Files an absent key (> 0) with its word, last in the filing order. Raises only
  // the allocation failure, and then nothing has changed.
  Slot& insert(int32_t key, uintptr_t word);

  // Takes the slot's key out of the table and answers its word, which the table
  // then no longer holds.
  uintptr_t erase(Slot& slot) noexcept;

  // Visits the slots in filing order; f(const Slot&) must not change the table.
  template <class F>
  void forEach(F&& f) const {
    for (const int32_t key : order_) {
      if (key != 0) f(*static_cast<const Slot*>(find(key)));
    }
  }

 private:
  // Fibonacci hashing: keys filed in runs, or at any stride, spread evenly.
  std::size_t home(int32_t key) const noexcept {
    return static_cast<std::size_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void place(const Slot& s) noexcept;
  void grow();
  void compactOrder() noexcept;

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
  // The keys in filing order; a removed key leaves 0 until the holes are many.
  std::vector<int32_t> order_;
  std::size_t holes_ = 0;
};

}  // namespace kp::pool
