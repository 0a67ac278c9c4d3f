// The descriptions a type info or a type library lends out (TYPEATTR, FUNCDESC,
// VARDESC, TLIBATTR): each is given back to its lender when the holder ends.
#pragma once

#include "platform/com/win_sdk.h"
#include "platform/unique_resource.h"

namespace kp::platform::com {

// Borrowed: the lender is not counted here and must outlive the description.
template <class Lender, class T, void (STDMETHODCALLTYPE Lender::*Free)(T*)>
struct LentTraits {
  struct Handle {
    Lender* lender;
    T* p;
  };
  static Handle invalid() noexcept { return {nullptr, nullptr}; }
  static bool isValid(const Handle& h) noexcept { return h.p != nullptr; }
  static void close(Handle h) noexcept { (h.lender->*Free)(h.p); }
};

template <class Lender, class T, void (STDMETHODCALLTYPE Lender::*Free)(T*)>
class Lent : public UniqueResource<LentTraits<Lender, T, Free>> {
 public:
  Lent() noexcept = default;
  // Takes ownership of p, which lender lent out (null allowed: nothing held).
  Lent(Lender* lender, T* p) noexcept : UniqueResource<LentTraits<Lender, T, Free>>({lender, p}) {}

  const T* operator->() const noexcept { return this->get().p; }
  const T& operator*() const noexcept { return *this->get().p; }
};

using TypeAttr = Lent<ITypeInfo, TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using FuncDesc = Lent<ITypeInfo, FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;
using VarDesc = Lent<ITypeInfo, VARDESC, &ITypeInfo::ReleaseVarDesc>;
using LibAttr = Lent<ITypeLib, TLIBATTR, &ITypeLib::ReleaseTLibAttr>;

}  // namespace kp::platform::com
