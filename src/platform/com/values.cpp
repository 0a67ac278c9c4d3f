// VARIANT conversions at the COM boundary. The system calls here take a source
// VARIANT through a non-const pointer but only read it.
#include "platform/com/values.h"

#include "platform/core_object.h"

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/foreign_object.h"

namespace kp::platform::com {
namespace {

// What a value the core has no kind for arrives as: as an argument, a value that
// is not an object, and a type mismatch wherever a member reads it as a declared
// type; as a result, which the core reads at once, the type mismatch itself.
Variant unheld(bool strict) {
  if (strict) throw platformError(errc::kTypeMismatch);
  return Variant::error(DISP_E_TYPEMISMATCH);
}

Variant valueOf(const VARIANT& v, bool referenceAllowed, bool strict);

// The value of v coerced to the kind target by the platform's own rules; a value
// the platform cannot convert (a malformed decimal) is one the core cannot hold.
Variant coerced(const VARIANT& v, VARTYPE target, bool strict) {
  UniqueVariant out;
  const HRESULT hr = VariantChangeType(out.put(), const_cast<VARIANT*>(&v), 0, target);
  if (FAILED(hr)) return unheld(strict);
  return valueOf(out.get(), false, strict);
}

// One of our own faces coming back in is its core object again, not a wrapper of
// a wrapper.
Variant objectValue(IDispatch* dispatch) {
  if (dispatch == nullptr) return Variant::object(ObjectRef());
  if (CoreObject* core = coreBehind(dispatch)) return Variant::object(ObjectRef(core));
  return Variant::object(ForeignObject::wrap(dispatch));
}

// What a by-reference v points at, as a value of its own that borrows every string
// and interface from the pointee (never cleared); VT_EMPTY for a kind the core
// does not read.
VARIANT pointee(const VARIANT& v) {
  VARIANT out;
  VariantInit(&out);
  switch (v.vt & VT_TYPEMASK) {
    case VT_I2:
      out.iVal = *v.piVal;
      break;
    case VT_I4:
      out.lVal = *v.plVal;
      break;
    case VT_R4:
      out.fltVal = *v.pfltVal;
      break;
    case VT_R8:
      out.dblVal = *v.pdblVal;
      break;
    case VT_CY:
      out.cyVal = *v.pcyVal;
      break;
    case VT_DATE:
      out.date = *v.pdate;
      break;
    case VT_BSTR:
      out.bstrVal = *v.pbstrVal;
      break;
    case VT_DISPATCH:
      out.pdispVal = *v.ppdispVal;
      break;
    case VT_ERROR:
      out.scode = *v.pscode;
      break;
    case VT_BOOL:
      out.boolVal = *v.pboolVal;
      break;
    case VT_UNKNOWN:
      out.punkVal = *v.ppunkVal;
      break;
    case VT_DECIMAL:
      out.decVal = *v.pdecVal;
      break;  // overlays the kind: set after
    case VT_I1:
      out.cVal = *v.pcVal;
      break;
    case VT_UI1:
      out.bVal = *v.pbVal;
      break;
    case VT_UI2:
      out.uiVal = *v.puiVal;
      break;
    case VT_UI4:
      out.ulVal = *v.pulVal;
      break;
    case VT_I8:
      out.llVal = *v.pllVal;
      break;
    case VT_UI8:
      out.ullVal = *v.pullVal;
      break;
    case VT_INT:
      out.intVal = *v.pintVal;
      break;
    case VT_UINT:
      out.uintVal = *v.puintVal;
      break;
    default:
      return out;
  }
  out.vt = v.vt & VT_TYPEMASK;
  return out;
}

// referenceAllowed: whether v may still be a reference to a variant. The
// automation rule allows one such level only (a reference to a variant never
// points at another), so whatever a client hands over is read in a few steps,
// however its references are linked, a reference to itself included.
Variant valueOf(const VARIANT& v, bool referenceAllowed, bool strict) {
  // Arrays, vectors and the reserved bits: nothing the core can hold.
  if ((v.vt & ~(VT_BYREF | VT_TYPEMASK)) != 0) return unheld(strict);
  if ((v.vt & VT_BYREF) != 0) {
    if (v.byref == nullptr) return unheld(strict);
    if ((v.vt & VT_TYPEMASK) == VT_VARIANT) {
      if (!referenceAllowed) return unheld(strict);
      return valueOf(*v.pvarVal, false, strict);
    }
    const VARIANT value = pointee(v);
    if (value.vt == VT_EMPTY) return unheld(strict);
    return valueOf(value, false, strict);
  }
  switch (v.vt) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::null();
    case VT_BOOL:
      return Variant::boolean(v.boolVal != VARIANT_FALSE);
    case VT_I2:
      return Variant::integer(v.iVal);
    case VT_I4:
      return Variant::fromLong(v.lVal);
    case VT_R4:
      return Variant::single(v.fltVal);
    case VT_R8:
      return Variant::fromDouble(v.dblVal);
    case VT_DATE:
      return Variant::date(v.date);
    case VT_BSTR:
      return Variant::text(textOf(v.bstrVal));
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND) return Variant::missing();
      return Variant::error(v.scode);
    case VT_DISPATCH:
      return objectValue(v.pdispVal);
    case VT_UNKNOWN: {
      if (v.punkVal == nullptr) return Variant::object(ObjectRef());
      // The core calls objects by name only; one that cannot be called so is
      // not an object to it.
      ComPtr<IDispatch> dispatch;
      if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, dispatch.putVoid())) || !dispatch) {
        return unheld(strict);
      }
      return objectValue(dispatch.get());
    }
    case VT_I1:
    case VT_UI1:
      return coerced(v, VT_I2, strict);
    case VT_UI2:
    case VT_INT:
      return coerced(v, VT_I4, strict);
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_DECIMAL:
      return coerced(v, VT_R8, strict);
    default:
      // Records and every kind the core has no value for.
      return unheld(strict);
  }
}

}  // namespace

Variant fromVariant(const VARIANT& v) {
  return valueOf(v, true, false);
}

Variant resultFromVariant(const VARIANT& v) {
  return valueOf(v, true, true);
}

VARIANT variantOf(const Variant& value) {
  VARIANT v{};  // VT_EMPTY
  switch (value.kind()) {
    case VarKind::Empty:
      break;
    case VarKind::Null:
      v.vt = VT_NULL;
      break;
    case VarKind::Missing:
      v.vt = VT_ERROR;
      v.scode = DISP_E_PARAMNOTFOUND;
      break;
    case VarKind::Boolean:
      v.vt = VT_BOOL;
      v.boolVal = value.toBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VarKind::Integer:
      v.vt = VT_I2;
      v.iVal = value.toInteger();
      break;
    case VarKind::Long:
      v.vt = VT_I4;
      v.lVal = value.toLong();
      break;
    case VarKind::Single:
      v.vt = VT_R4;
      v.fltVal = static_cast<float>(value.toDouble());
      break;
    case VarKind::Double:
      v.vt = VT_R8;
      v.dblVal = value.toDouble();
      break;
    case VarKind::Date:
      v.vt = VT_DATE;
      v.date = value.toDouble();
      break;
    case VarKind::String:
      v.bstrVal = Bstr(value.textValue()).detach();
      v.vt = VT_BSTR;
      break;
    case VarKind::Error:
      v.vt = VT_ERROR;
      v.scode = value.errorCode();
      break;
    case VarKind::Object:
      v.pdispVal = dispatchOf(value.objectValue());
      v.vt = VT_DISPATCH;
      break;
  }
  return v;
}

UniqueVariant toVariant(const Variant& value) {
  VARIANT v = variantOf(value);
  return UniqueVariant::adopt(v);
}

}  // namespace kp::platform::com
