// Owned BSTRs and their text.
#include "platform/com/bstr.h"

#include <new>

namespace kp::platform::com {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "a BSTR holds 16-bit characters");

Bstr::Bstr(TextView text) {
  if (text.size() > 0xFFFFFFFEu / sizeof(wchar_t)) throw std::bad_alloc();
  reset(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                          static_cast<UINT>(text.size())));
  if (!valid()) throw std::bad_alloc();
}

Text Bstr::toText() const {
  return textOf(get());
}

Text textOf(BSTR b) {
  if (b == nullptr) return {};
  // A BSTR is only the pointer: its length prefix says where it ends.
  return Text(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

}  // namespace kp::platform::com
