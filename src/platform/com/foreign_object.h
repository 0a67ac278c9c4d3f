// An object from outside the component (an IDispatch) as a core Object: calls by
// name go through IDispatchEx where the object has it and finds its names there,
// as script engines call, and through GetIDsOfNames and Invoke otherwise. Which
// of the two an object is called through is decided once, by the first name it
// finds, and every call is made once, through that one. Failures come back as
// the core's errors, with the callee's number, source and description.
#pragma once

#include "platform/com/win_sdk.h"
// After the SDK, whose types it needs.
#include <dispex.h>

#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/object.h"

namespace kp::platform::com {

class ForeignObject final : public Object {
 public:
  // A core reference to dispatch, which the adapter holds a reference of its own
  // to (dispatch must not be null).
  static ObjectRef wrap(IDispatch* dispatch);
  // The IDispatch that object was made from, when it is a foreign object (no
  // reference added); null for a core object.
  static IDispatch* dispatchOf(Object& object) noexcept {
    // A tag, not a dynamic_cast: across DLLs the cast compares type names as text.
    if (object.adapterTag() != &kAdapterTag) return nullptr;
    return static_cast<ForeignObject&>(object).dispatch_.get();
  }

  void addRef() noexcept override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  bool memberId(TextView name, DispId& id) noexcept override;
  bool invoke(DispId id, CallKind kind, std::span<const Variant> args, Variant& result,
              ErrorInfo& error) noexcept override;
  const void* adapterTag() const noexcept override { return &kAdapterTag; }

 private:
  // Its address tells this module's adapters from every other object.
  static constexpr char kAdapterTag = 0;

  explicit ForeignObject(IDispatch* dispatch);
  ~ForeignObject() override = default;

  // How the object's members are called: undecided until a name is found.
  enum class Calls : uint8_t { Undecided, Invoke, InvokeEx };

  ComPtr<IDispatch> dispatch_;
  ComPtr<IDispatchEx> dispatchEx_;  // empty when the object has no IDispatchEx
  Calls calls_ = Calls::Undecided;
  std::atomic<int32_t> refs_{0};
};

}  // namespace kp::platform::com
