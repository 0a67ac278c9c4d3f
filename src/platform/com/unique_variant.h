// An owned VARIANT: whatever it holds (string, interface, array) is cleared when
// the holder ends. Held as a member, never inherited, so the raw struct cannot be
// copied past its owner.
#pragma once

#include "platform/com/win_sdk.h"
#include "platform/unique_resource.h"

namespace kp::platform::com {

struct VariantTraits {
  using Handle = VARIANT;
  // Zeroed is VT_EMPTY, as VariantInit leaves it.
  static VARIANT invalid() noexcept { return VARIANT{}; }
  static bool isValid(const VARIANT& v) noexcept { return v.vt != VT_EMPTY; }
  static void close(VARIANT v) noexcept { VariantClear(&v); }
};

class UniqueVariant : public UniqueResource<VariantTraits> {
 public:
  UniqueVariant() noexcept = default;
  // Takes ownership of what v holds; v is left empty.
  static UniqueVariant adopt(VARIANT& v) noexcept {
    UniqueVariant r;
    r.reset(v);
    VariantInit(&v);
    return r;
  }

  VARTYPE type() const noexcept { return get().vt; }
};

}  // namespace kp::platform::com
