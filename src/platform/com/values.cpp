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

// The value of v coerced to the kind target by the platform's own rules.
Variant coerced(const VARIANT& v, VARTYPE target) {
  UniqueVariant out;
  const HRESULT hr = VariantChangeType(out.Put(), const_cast<VARIANT*>(&v), 0, target);
  if (FAILED(hr)) throw Error(errorFromHresult(hr));
  return fromVariant(out.Get());
}

// One of our own faces coming back in is its core object again, not a wrapper of
// a wrapper.
Variant objectValue(IDispatch* dispatch) {
  if (dispatch == nullptr) return Variant::object(ObjectRef());
  if (CoreObject* core = coreBehind(dispatch)) return Variant::object(ObjectRef(core));
  return Variant::object(ForeignObject::wrap(dispatch));
}

}  // namespace

Variant fromVariant(const VARIANT& v) {
  if ((v.vt & (VT_ARRAY | VT_VECTOR)) != 0) throw platformError(errc::kTypeMismatch);
  if ((v.vt & VT_BYREF) != 0) {
    if (v.byref == nullptr) throw platformError(errc::kTypeMismatch);
    if ((v.vt & VT_TYPEMASK) == VT_VARIANT) return fromVariant(*v.pvarVal);
    UniqueVariant value;
    const HRESULT hr = VariantCopyInd(value.Put(), const_cast<VARIANT*>(&v));
    if (FAILED(hr)) throw Error(errorFromHresult(hr));
    return fromVariant(value.Get());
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
      ComPtr<IDispatch> dispatch;
      if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, dispatch.PutVoid())) || !dispatch) {
        throw platformError(errc::kTypeMismatch);
      }
      return objectValue(dispatch.Get());
    }
    case VT_I1:
    case VT_UI1:
      return coerced(v, VT_I2);
    case VT_UI2:
    case VT_INT:
      return coerced(v, VT_I4);
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_DECIMAL:
      return coerced(v, VT_R8);
    default:
      // Records and every kind the core has no value for.
      throw platformError(errc::kTypeMismatch);
  }
}

UniqueVariant toVariant(const Variant& value) {
  UniqueVariant out;
  VARIANT& v = *out.Put();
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
      v.bstrVal = Bstr(value.textValue()).Release();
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
  return out;
}

IDispatch* dispatchOf(const ObjectRef& object) {
  if (!object) return nullptr;
  if (IDispatch* foreign = ForeignObject::dispatchOf(*object)) {
    foreign->AddRef();
    return foreign;
  }
  return faceOf(*object);
}

}  // namespace kp::platform::com
