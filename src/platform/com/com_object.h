// ComObject<Derived, Interfaces...>: QueryInterface and atomic reference counting
// generated from the list of interfaces a COM object implements, so no class
// writes its own IUnknown. Every such object counts in the binding's live count,
// which, with the core's, answers whether the library may be unloaded.
#pragma once

#include "platform/com/win_sdk.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kp::platform::com {

// COM objects of the binding (faces, class factories) alive now.
int32_t comObjectsAlive() noexcept;

namespace detail {
void countComObject(bool made) noexcept;
}  // namespace detail

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* self = static_cast<Derived*>(this);
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(static_cast<First*>(self));
    } else if (IDispatch* dispatch = asDispatch(self);
               dispatch != nullptr && iid == IID_IDispatch) {
      *out = dispatch;
    } else if (!((iid == __uuidof(First) && (*out = static_cast<First*>(self), true)) || ... ||
                 (iid == __uuidof(Rest) && (*out = static_cast<Rest*>(self), true)))) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

 protected:
  // The new object's one reference belongs to whoever made it.
  ComObject() noexcept { detail::countComObject(true); }
  virtual ~ComObject() { detail::countComObject(false); }

 private:
  // The first listed interface that derives from IDispatch answers for IDispatch.
  static IDispatch* asDispatch(Derived* self) noexcept {
    if constexpr (std::is_base_of_v<IDispatch, First>) {
      return static_cast<First*>(self);
    } else {
      IDispatch* found = nullptr;
      ((found == nullptr && std::is_base_of_v<IDispatch, Rest>
            ? (found = dispatchCast<Rest>(self), 0)
            : 0),
       ...);
      return found;
    }
  }
  template <class I>
  static IDispatch* dispatchCast(Derived* self) noexcept {
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      return static_cast<I*>(self);
    } else {
      return nullptr;
    }
  }

  std::atomic<int32_t> refs_{1};
};

}  // namespace kp::platform::com
