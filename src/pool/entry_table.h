// The pool's table: entries under their Long keys (> 0) in an open-addressed array
// of small slots, each holding an entry: its key, its place in the filing order and
// the pool's word for it (entry_word.h). Consecutive keys sit in consecutive slots,
// four to a cache line, so a walk over keys in order reads the array front to back
// as the processor's prefetcher likes, and a lookup of any one key reads a single
// slot, nearly always a single cache line. A key's home is the key modulo a prime
// a little below the array's size, so the keys of any stride but that prime's
// multiples have homes of their own. Probing is linear and short: a key
// that finds no free slot within a few lines of its home (where runs of keys would
// otherwise pile up on each other) goes to a small second array that scatters its
// keys, so that no pattern of keys makes lookups long. Removal shifts the slots
// behind back, so no tombstones accumulate. The table grows to twice its size past
// three quarters full and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pool/entry_word.h"

namespace kp::pool {

class EntryTable {
 public:
  struct Entry {
    int32_t key = 0;     // 0: the slot is free (the pool files only keys > 0)
    uint32_t order = 0;  // where the key stands in the filing order
    EntryWord word;
  };

  EntryTable() = default;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;
  EntryTable(EntryTable&& other) noexcept;
  EntryTable& operator=(EntryTable&& other) noexcept;
  ~EntryTable();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Slots in the main array; for tests.
  std::size_t capacity() const noexcept { return main_.capacity(); }
  // Keys in the second array; for tests.
  std::size_t overflowing() const noexcept { return overflow_.size; }
  // How many slots a lookup of the key reads, whether it is filed or not; for tests.
  std::size_t reads(int32_t key) const noexcept;

  // The key's entry, or nullptr. Inline: every pool operation looks up its key. An
  // entry stays where it is until the next insert or erase.
  const Entry* find(int32_t key) const noexcept { return lookup(key); }
  Entry* find(int32_t key) noexcept { return lookup(key); }

  // Files an absent key (> 0) with its word, last in the filing order. Raises only
  // the allocation failure, and then nothing has changed.
  Entry& insert(int32_t key, EntryWord word);

  // Takes the entry out of the table and answers its word, which the table then
  // no longer holds.
  EntryWord erase(Entry& entry) noexcept;

  // Visits the entries in filing order; f(const Entry&) must not change the table.
  template <class F>
  void forEach(F&& f) const {
    for (const int32_t key : order_) {
      if (key != 0) f(*find(key));
    }
  }

 private:
  // The lookup both forms of find() share.
  Entry* lookup(int32_t key) const noexcept {
    if (size_ == 0) return nullptr;
    std::size_t i = main_.inOrderHome(key);
    for (std::size_t left = main_.longest;; --left, i = (i + 1) & main_.mask) {
      Entry& s = main_.slots[i];
      // Free first: 0 is no key, and a lookup of it must not find a free slot.
      if (s.key == 0) break;
      if (s.key == key) return &s;
      if (left == 0) break;
    }
    return overflow_.size == 0 ? nullptr : overflow_.find(key);
  }

  // One open-addressed array. The main one places keys in order (inOrderHome) and
  // lets no key lie further than kReach slots past its home; the second one places
  // them by a hash (scatteredHome) and probes as far as it must.
  struct Array {
    std::unique_ptr<Entry[]> slots;
    std::size_t mask = 0;
    unsigned bits = 0;          // log2 of the capacity
    unsigned hashShift = 63;    // 64 - bits
    uint32_t homes = 1;         // the prime the main array's homes are taken modulo
    uint64_t homesInverse = 0;  // 2^64 / homes, rounded up, for the modulo
    std::size_t size = 0;
    std::size_t longest = 0;  // the furthest any key lies past its home

    std::size_t capacity() const noexcept { return slots ? mask + 1 : 0; }
    void make(unsigned newBits);
    // The main array's free slot within reach of the key's home, or none (npos).
    std::size_t freeWithinReach(int32_t key) const noexcept;
    Entry& putAt(std::size_t at, const Entry& s) noexcept;
    // The second array's placing, and its growth before it would pass half full.
    Entry& putScattered(const Entry& s) noexcept;
    void roomForOneMore();

    // The key modulo a prime a little below the capacity (entry_table.cpp says
    // how far). Keys a + i*s for i below the prime have distinct homes unless s is
    // a multiple of it, and lie s modulo the prime apart: a run of keys in
    // consecutive slots, and keys as far apart as the array is long (all the
    // multiples of 2^16 fill an array of 2^16) a short step apart, so a walk over
    // either in order reads the array front to back. The modulo is two
    // multiplications (Lemire's fastmod) where the compiler has a 128-bit product.
    std::size_t inOrderHome(int32_t key) const noexcept {
      const auto k = static_cast<uint32_t>(key);
      // Keys below the prime are their own homes, and the common case: they skip
      // the modulo.
      if (k < homes) [[likely]]
        return k;
#if defined(__SIZEOF_INT128__)
      __extension__ using Wide = unsigned __int128;
      const uint64_t fraction = homesInverse * k;
      return static_cast<std::size_t>((Wide{fraction} * homes) >> 64);
#else
      return static_cast<std::size_t>(k % homes);
#endif
    }
    // A full mix of the key's bits (SplitMix64's): the keys that come here share a
    // structure, runs at some stride that crowded each other, which a weaker hash
    // keeps.
    std::size_t scatteredHome(int32_t key) const noexcept {
      uint64_t h = static_cast<uint32_t>(key) + kGolden;
      h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
      h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
      return static_cast<std::size_t>((h ^ (h >> 31)) >> hashShift);
    }
    Entry* find(int32_t key) const noexcept {
      for (std::size_t i = scatteredHome(key);; i = (i + 1) & mask) {
        Entry& s = slots[i];
        if (s.key == 0) return nullptr;
        if (s.key == key) return &s;
      }
    }
  };
  // 2^64 / the golden ratio.
  static constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

  void grow();
  void compactOrder() noexcept;

  Array main_;
  Array overflow_;
  std::size_t size_ = 0;
  // The keys in filing order; a removed key leaves 0 until the holes are many.
  std::vector<int32_t> order_;
  std::size_t holes_ = 0;
};

}  // namespace kp::pool
