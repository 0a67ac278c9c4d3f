// The host face of an object: reference counting, the live-object count, and
// late-bound dispatch through a static member table (name, dispatch id, kind,
// hidden). This is the one place where a raised Error becomes an ErrorInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "platform/variant.h"

namespace kp::platform {

template <class T>
struct Member {
  TextView name;
  DispId id;
  CallKind kind;  // PropertyGet or Method; the two are interchangeable for callers
  bool hidden;
  Variant (*call)(T& self, std::span<const Variant> args);
};

// Objects of this library alive now, and class-factory locks held: together they
// answer whether the library may be unloaded.
int32_t liveObjects() noexcept;
int32_t serverLocks() noexcept;
void lockServer(bool lock) noexcept;

namespace detail {
void objectBorn() noexcept;
void objectDied() noexcept;
ErrorInfo currentExceptionInfo() noexcept;
// A token of the calling thread, equal only for calls on one thread.
const void* currentThread() noexcept;
}  // namespace detail

// Derived provides: static std::span<const Member<Derived>> members();
template <class Derived>
class Dispatchable : public Object {
 public:
  Dispatchable(const Dispatchable&) = delete;
  Dispatchable& operator=(const Dispatchable&) = delete;

  void addRef() noexcept final { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept final {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<Derived*>(this);
  }

  bool memberId(TextView name, DispId& id) noexcept final {
    for (const auto& m : Derived::members()) {
      if (equalsNoCase(m.name, name)) {
        id = m.id;
        return true;
      }
    }
    return false;
  }

  bool invoke(DispId id, CallKind kind, std::span<const Variant> args, Variant& result,
              ErrorInfo& error) noexcept final {
    // An object lives in the apartment of the thread that made it; a call from any
    // other thread would race with that thread, so it is refused, never run.
    if (detail::currentThread() != thread_) {
      error = platformError(errc::kWrongThread).info();
      return false;
    }
    const Member<Derived>* member = find(id, kind);
    if (member == nullptr) {
      error = platformError(errc::kMemberNotFound).info();
      return false;
    }
    // The object stays alive for the whole call, even if every outside reference
    // goes while a peer calls back into it.
    const Ref<Derived> self(static_cast<Derived*>(this));
    try {
      result = member->call(*self, args);
      return true;
    } catch (...) {
      error = detail::currentExceptionInfo();
      return false;
    }
  }

  static const Member<Derived>* find(DispId id, CallKind kind) noexcept {
    const bool put = kind == CallKind::PropertyPut;
    for (const auto& m : Derived::members()) {
      if (m.id == id && (m.kind == CallKind::PropertyPut) == put) return &m;
    }
    return nullptr;
  }

  int32_t refCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  Dispatchable() noexcept : thread_(detail::currentThread()) { detail::objectBorn(); }
  ~Dispatchable() override { detail::objectDied(); }

 private:
  std::atomic<int32_t> refs_{0};
  const void* const thread_;
};

// The platform's creation of the component's own classes: a new object and the
// one reference to it, which the caller owns.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Argument helpers for member functions.
// The i-th argument, or the missing-argument marker when it was not given.
const Variant& argOrMissing(std::span<const Variant> args, std::size_t i) noexcept;
// Raises the wrong-argument-count error unless min <= args.size() <= max.
void expectArgs(std::span<const Variant> args, std::size_t min, std::size_t max);

}  // namespace kp::platform
