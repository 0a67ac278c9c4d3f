// Creation by ProgID on Windows: the system's class registration names the class,
// and whichever server it is installed as (in-process, local or surrogate) makes
// the object. Every failure becomes the cannot-create error, saying what is wrong.
#include "platform/creation.h"

#include <objbase.h>

#include <string>

#include "platform/app_info.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/foreign_object.h"

namespace kp::platform {
namespace {

[[noreturn]] void cannotCreate(TextView why, HRESULT hr) {
  Text description = platformErrorText(errc::kCannotCreateObject);
  description += u": ";
  description += why;
  description += u" (";
  description += com::errorFromHresult(hr).description;
  description += u")";
  throw Error(errc::kCannotCreateObject, Text(kProjectName), std::move(description));
}

}  // namespace

ObjectRef createObject(TextView progId) {
  const std::wstring name(progId.begin(), progId.end());  // null-terminated for the call
  CLSID clsid{};
  if (const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) {
    cannotCreate(Text(u"the ProgID ") + Text(progId) + u" is not registered", hr);
  }
  com::ComPtr<IDispatch> made;
  if (const HRESULT hr =
          CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, made.putVoid());
      FAILED(hr) || !made) {
    cannotCreate(Text(u"the class of the ProgID ") + Text(progId) + u" cannot be made",
                 FAILED(hr) ? hr : E_NOINTERFACE);
  }
  return com::ForeignObject::wrap(made.get());
}

}  // namespace kp::platform
