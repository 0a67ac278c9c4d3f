// Keyed collection: items under text keys, kept in insertion order, O(1) lookup.
// A missing key raises the not-found error (5); adding a present key raises 457.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace kp::platform {

template <class T>
class KeyedCollection {
  struct Node;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(TextView k) const noexcept { return std::hash<TextView>{}(k); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(TextView a, TextView b) const noexcept { return a == b; }
  };
  using Map = std::unordered_map<Text, Node, Hash, Eq>;
  using Entry = typename Map::value_type;
  // The insertion order is a list threaded through the map's own nodes, whose
  // addresses never move: one allocation per item.
  struct Node {
    T value;
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

 public:
  KeyedCollection() = default;
  KeyedCollection(const KeyedCollection&) = delete;
  KeyedCollection& operator=(const KeyedCollection&) = delete;

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }

  // Appends; raises 457 when the key is present (nothing changes then).
  void add(TextView key, T value) {
    auto [it, inserted] = map_.try_emplace(Text(key), Node{std::move(value)});
    if (!inserted) throw platformError(errc::kDuplicateKey);
    Entry* e = &*it;
    e->second.prev = tail_;
    if (tail_) {
      tail_->second.next = e;
    } else {
      head_ = e;
    }
    tail_ = e;
  }

  bool contains(TextView key) const { return map_.find(key) != map_.end(); }

  // The item, or nullptr when absent.
  T* find(TextView key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.value;
  }

  // The item; raises the not-found error when absent.
  T& item(TextView key) {
    T* p = find(key);
    if (p == nullptr) throw platformError(errc::kInvalidProcedureCall);
    return *p;
  }

  // Removes the item; raises the not-found error when absent.
  void remove(TextView key) {
    auto it = map_.find(key);
    if (it == map_.end()) throw platformError(errc::kInvalidProcedureCall);
    Entry* e = &*it;
    (e->second.prev ? e->second.prev->second.next : head_) = e->second.next;
    (e->second.next ? e->second.next->second.prev : tail_) = e->second.prev;
    // Take the item out before the node goes, so its release runs with the
    // collection already consistent.
    [[maybe_unused]] T doomed = std::move(e->second.value);
    map_.erase(it);
  }

  void clear() {
    Map old;
    std::swap(old, map_);
    head_ = tail_ = nullptr;
  }

  // Visits the items in insertion order; f(key, item).
  template <class F>
  void forEach(F&& f) {
    for (Entry* e = head_; e != nullptr; e = e->second.next) f(TextView(e->first), e->second.value);
  }

 private:
  Map map_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

}  // namespace kp::platform
