// What the caller's error object holds after a failed call through COM, taken
// (GetErrorInfo clears it).
#pragma once

#include <windows.h>

#include <oaidl.h>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/text.h"

namespace kp::test {

struct ErrorObject {
  bool present = false;
  platform::Text source, description, helpFile;
  DWORD helpContext = 0;
  GUID guid{};
};

inline ErrorObject takeErrorObject() {
  ErrorObject out;
  platform::com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return out;
  out.present = true;
  platform::com::Bstr source, description, helpFile;
  info->GetSource(source.Put());
  info->GetDescription(description.Put());
  info->GetHelpFile(helpFile.Put());
  info->GetHelpContext(&out.helpContext);
  info->GetGUID(&out.guid);
  out.source = source.ToText();
  out.description = description.ToText();
  out.helpFile = helpFile.ToText();
  return out;
}

}  // namespace kp::test
