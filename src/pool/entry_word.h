// EntryWord: what the pool's table holds for each entry, one word. Until a caller
// asks for an entry's own object, the word holds the data-access object and
// whether the entry is free, so that CheckOut and CheckIn read the word and the
// object's count and nothing else; once the PooledObject is made, the word holds
// it, and it holds both. The flags sit in the pointer's low bits, which objects,
// aligned to a pointer at least, never use.
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "pool/pooled_object.h"

namespace kp::pool {

class EntryWord {
 public:
  static constexpr uintptr_t kFree = 1;  // no entry object: the entry is free
  static constexpr uintptr_t kMade = 2;  // the word holds the PooledObject
  static constexpr uintptr_t kFlags = kFree | kMade;

  constexpr EntryWord() noexcept = default;
  constexpr explicit EntryWord(uintptr_t bits) noexcept : bits_(bits) {}
  // A free entry's word, with no object yet.
  static constexpr EntryWord freeEntry() noexcept { return EntryWord(kFree); }
  // The word of an entry whose PooledObject is made; takes over its reference.
  static EntryWord madeOf(PooledObject* entry) noexcept {
    return EntryWord(reinterpret_cast<uintptr_t>(entry) | kMade);
  }

  constexpr uintptr_t bits() const noexcept { return bits_; }
  constexpr bool isMade() const noexcept { return (bits_ & kMade) != 0; }
  // Whether the entry is free, for a word whose entry object is not made.
  constexpr bool isFree() const noexcept { return (bits_ & kFree) != 0; }
  // For a word whose entry object is not made.
  void setFree(bool free) noexcept { bits_ = free ? bits_ | kFree : bits_ & ~kFree; }
  // Takes over the reference to the data-access object of a word not made.
  void hold(platform::Object* object) noexcept { bits_ |= reinterpret_cast<uintptr_t>(object); }

  // The entry's PooledObject, of a word that is made.
  PooledObject* entryObject() const noexcept { return pointer<PooledObject>(); }
  // The data-access object of a word whose entry object is not made.
  platform::Object* held() const noexcept { return pointer<platform::Object>(); }
  // The entry's data-access object, borrowed.
  platform::Object* object() const noexcept {
    return isMade() ? entryObject()->objectPointer() : held();
  }
  // Lets go of the reference the word holds.
  void release() const noexcept {
    if (isMade()) {
      entryObject()->release();
    } else {
      held()->release();
    }
  }

  friend constexpr bool operator==(EntryWord, EntryWord) noexcept = default;

 private:
  template <class T>
  T* pointer() const noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a pointer, with flags in bits it never uses
    return reinterpret_cast<T*>(bits_ & ~kFlags);
  }

  uintptr_t bits_ = 0;
};

static_assert(alignof(platform::Object) > EntryWord::kFlags &&
              alignof(PooledObject) > EntryWord::kFlags);

}  // namespace kp::pool
