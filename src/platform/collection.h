// Keyed collection: items under Long keys, kept in filing order, O(1) lookup. A
// key stands for its decimal text one to one, so filing by the number itself is
// filing by that text, without making or hashing the text. A missing key raises
// the not-found error (5); adding a present key raises 457.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/error.h"

namespace kp::platform {

template <class T>
class KeyedCollection {
  // The filing order is a list threaded through the table by key, since a flat
  // table moves its nodes when it grows. An end of the list links to itself.
  struct Node {
    T value;
    int32_t prev;
    int32_t next;
  };
  using Map = boost::unordered_flat_map<int32_t, Node>;

 public:
  KeyedCollection() = default;
  KeyedCollection(const KeyedCollection&) = delete;
  KeyedCollection& operator=(const KeyedCollection&) = delete;

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }

  // Appends; raises 457 when the key is present (nothing changes then).
  void add(int32_t key, T value) {
    const bool first = map_.empty();
    auto [it, inserted] = map_.try_emplace(key, Node{std::move(value), key, key});
    if (!inserted) throw platformError(errc::kDuplicateKey);
    if (first) {
      head_ = key;
    } else {
      it->second.prev = tail_;
      map_.find(tail_)->second.next = key;
    }
    tail_ = key;
  }

  bool contains(int32_t key) const { return map_.contains(key); }

  // The item, or nullptr when absent.
  T* find(int32_t key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.value;
  }

  // The item; raises the not-found error when absent.
  T& item(int32_t key) {
    T* p = find(key);
    if (p == nullptr) throw platformError(errc::kInvalidProcedureCall);
    return *p;
  }

  // Removes the item; raises the not-found error when absent.
  void remove(int32_t key) {
    auto it = map_.find(key);
    if (it == map_.end()) throw platformError(errc::kInvalidProcedureCall);
    const int32_t prev = it->second.prev;
    const int32_t next = it->second.next;
    const bool isHead = prev == key;
    const bool isTail = next == key;
    // Take the item out before the node goes, so its release runs with the
    // collection already consistent.
    [[maybe_unused]] T doomed = std::move(it->second.value);
    map_.erase(it);
    if (isHead && isTail) return;
    if (isHead) {
      head_ = next;
      Node& n = map_.find(next)->second;
      n.prev = next;
    } else if (isTail) {
      tail_ = prev;
      Node& p = map_.find(prev)->second;
      p.next = prev;
    } else {
      map_.find(prev)->second.next = next;
      map_.find(next)->second.prev = prev;
    }
  }

  void clear() {
    Map old;
    std::swap(old, map_);
  }

  // Visits the items in filing order; f(key, item). f must not change the collection.
  template <class F>
  void forEach(F&& f) {
    if (map_.empty()) return;
    for (int32_t key = head_;;) {
      Node& n = map_.find(key)->second;
      f(key, n.value);
      if (n.next == key) return;
      key = n.next;
    }
  }

 private:
  Map map_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
};

}  // namespace kp::platform
