// An owned VARIANT: whatever it holds (string, interface, array) is cleared when
// the holder ends. Held as a member, never inherited, so the raw struct cannot be
// copied past its owner.
#pragma once

#include <windows.h>
// windows.h first: the automation header needs its types.
#include <oleauto.h>

namespace kp::platform::com {

class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&v_); }
  // Takes ownership of what v holds; v is left empty.
  static UniqueVariant adopt(VARIANT& v) noexcept {
    UniqueVariant r;
    r.v_ = v;
    VariantInit(&v);
    return r;
  }

  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  UniqueVariant(UniqueVariant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  UniqueVariant& operator=(UniqueVariant&& o) noexcept {
    if (this != &o) {
      Reset();
      v_ = o.v_;
      VariantInit(&o.v_);
    }
    return *this;
  }
  ~UniqueVariant() { Reset(); }

  // Clears what is held; the variant is then empty.
  void Reset() noexcept {
    VariantClear(&v_);
    VariantInit(&v_);
  }
  // Hands what is held to the caller, who then clears it; this is left empty.
  [[nodiscard]] VARIANT Release() noexcept {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }
  // The variant, still owned here.
  const VARIANT& Get() const noexcept { return v_; }
  // Clears what is held and gives the address for an out parameter, whose content
  // this holder then owns.
  VARIANT* Put() noexcept {
    Reset();
    return &v_;
  }

  VARTYPE Type() const noexcept { return v_.vt; }

 private:
  VARIANT v_;
};

}  // namespace kp::platform::com
