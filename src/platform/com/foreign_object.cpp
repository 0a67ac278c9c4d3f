// Late-bound calls on objects from outside the component.
#include "platform/com/foreign_object.h"

#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/errors.h"
#include "platform/com/unique_variant.h"
#include "platform/com/values.h"
#include "platform/variant.h"

namespace kp::platform::com {
namespace {

// The arguments of one call in the order Invoke takes them (last first), cleared
// when the call is over. The few that a call mostly has are kept in place; only
// a call with more than that reaches the heap.
class Arguments {
 public:
  explicit Arguments(std::span<const Variant> args)
      : size_(args.size()), data_(size_ <= kInPlace ? inPlace_ : nullptr) {
    if (data_ == nullptr) {
      spilled_.resize(size_);
      data_ = spilled_.data();
    }
    for (std::size_t i = 0; i < size_; ++i) VariantInit(&data_[i]);
    try {
      for (std::size_t i = 0; i < size_; ++i) data_[size_ - 1 - i] = toVariant(args[i]).detach();
    } catch (...) {
      clear();
      throw;
    }
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() { clear(); }

  VARIANT* data() noexcept { return size_ == 0 ? nullptr : data_; }
  UINT size() const noexcept { return static_cast<UINT>(size_); }

 private:
  static constexpr std::size_t kInPlace = 4;

  void clear() noexcept {
    for (std::size_t i = 0; i < size_; ++i) VariantClear(&data_[i]);
  }

  std::size_t size_;
  VARIANT inPlace_[kInPlace];
  VARIANT* data_;
  std::vector<VARIANT> spilled_;
};

}  // namespace

ForeignObject::ForeignObject(IDispatch* dispatch)
    : dispatch_(dispatch), dispatchEx_(dispatch_.as<IDispatchEx>()) {}

ObjectRef ForeignObject::wrap(IDispatch* dispatch) {
  return ObjectRef(new ForeignObject(dispatch));
}

bool ForeignObject::memberId(TextView name, DispId& id) noexcept {
  try {
    Bstr bstr(name);
    DISPID found = DISPID_UNKNOWN;
    // Script objects answer only here: their GetIDsOfNames is not implemented.
    if (dispatchEx_ && calls_ != Calls::Invoke &&
        SUCCEEDED(dispatchEx_->GetDispID(bstr.get(), fdexNameCaseInsensitive, &found))) {
      calls_ = Calls::InvokeEx;
      id = found;
      return true;
    }
    LPOLESTR names[] = {bstr.get()};
    if (SUCCEEDED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found))) {
      if (calls_ == Calls::Undecided) calls_ = Calls::Invoke;
      id = found;
      return true;
    }
  } catch (...) {
    // No name could be asked for: the member is as good as missing.
  }
  return false;
}

bool ForeignObject::invoke(DispId id, CallKind kind, std::span<const Variant> args, Variant& result,
                           ErrorInfo& error) noexcept {
  // The object called may let go of every other reference to this adapter, whose
  // interface pointers are still needed when it returns.
  const ObjectRef self(this);
  try {
    Arguments arguments(args);
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = kind == CallKind::PropertyPut;
    DISPPARAMS params{arguments.data(), put ? &putId : nullptr, arguments.size(), put ? 1u : 0u};
    // Script clients call methods and property reads alike; so does the core.
    const WORD flags = put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    UniqueVariant out;
    EXCEPINFO excepInfo{};
    UINT argError = 0;
    // One call, never a second: a failure (E_NOTIMPL too) may be the member's own,
    // after it ran. Until the object has found a name through IDispatchEx, Invoke,
    // which every dispatch object has.
    const HRESULT hr = calls_ == Calls::InvokeEx
                           ? dispatchEx_->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params,
                                                   put ? nullptr : out.put(), &excepInfo, nullptr)
                           : dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                               put ? nullptr : out.put(), &excepInfo, &argError);
    if (FAILED(hr)) {
      error = errorFromCall(hr, excepInfo);
      return false;
    }
    result = resultFromVariant(out.get());
    return true;
  } catch (...) {
    error = currentErrorInfo();
    return false;
  }
}

}  // namespace kp::platform::com
