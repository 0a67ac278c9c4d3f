// An owned COM interface pointer: one reference, released when the holder ends.
// Move only, so that every transfer of the reference is written out.
#pragma once

#include "platform/com/win_sdk.h"
#include "platform/unique_resource.h"

namespace kp::platform::com {

template <class I>
struct InterfaceTraits {
  using Handle = I*;
  static I* invalid() noexcept { return nullptr; }
  static void close(I* p) noexcept { p->Release(); }
  static void addRef(I* p) noexcept { p->AddRef(); }
};

template <class I>
class ComPtr : public UniqueResource<InterfaceTraits<I>> {
  using Base = UniqueResource<InterfaceTraits<I>>;

 public:
  ComPtr() noexcept = default;
  // Adds a reference to p (null allowed).
  explicit ComPtr(I* p) noexcept : Base(p) {
    if (p) p->AddRef();
  }
  // Takes ownership of a reference the caller already holds.
  static ComPtr adopt(I* p) noexcept {
    ComPtr r;
    r.reset(p);
    return r;
  }
  // The counted owner could copy; this one does not (see above).
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&&) noexcept = default;
  ComPtr& operator=(ComPtr&&) noexcept = default;
  ~ComPtr() = default;

  // An out parameter of another interface type (QueryInterface, CoCreateInstance).
  void** putVoid() noexcept { return reinterpret_cast<void**>(this->put()); }

  I* operator->() const noexcept { return this->get(); }

  // The object's interface J, with a reference of its own; empty when the object
  // has none.
  template <class J>
  ComPtr<J> as() const noexcept {
    ComPtr<J> r;
    if (I* p = this->get()) p->QueryInterface(__uuidof(J), r.putVoid());
    return r;
  }
};

}  // namespace kp::platform::com
