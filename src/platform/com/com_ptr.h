// An owned COM interface pointer: one reference, released when the holder ends.
// Move only, so that every transfer of the reference is written out.
#pragma once

#include <windows.h>
// windows.h first: the object header needs its types.
#include <objbase.h>

#include <utility>

namespace kp::platform::com {

template <class I>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Adds a reference to p (null allowed).
  explicit ComPtr(I* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  // Takes ownership of a reference the caller already holds.
  static ComPtr adopt(I* p) noexcept {
    ComPtr r;
    r.p_ = p;
    return r;
  }

  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Releases the reference held, if any.
  void Reset() noexcept {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Hands the reference to the caller, who then releases it.
  [[nodiscard]] I* Release() noexcept { return std::exchange(p_, nullptr); }
  // The pointer, still owned here: no reference added.
  I* Get() const noexcept { return p_; }
  // Releases what is held and gives the address for an out parameter, whose
  // reference this holder then owns.
  I** Put() noexcept {
    Reset();
    return &p_;
  }
  // An out parameter of another interface type (QueryInterface, CoCreateInstance).
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The object's interface J, with a reference of its own; empty when the object
  // has none.
  template <class J>
  ComPtr<J> As() const noexcept {
    ComPtr<J> r;
    if (p_) p_->QueryInterface(__uuidof(J), r.PutVoid());
    return r;
  }

 private:
  I* p_ = nullptr;
};

}  // namespace kp::platform::com
