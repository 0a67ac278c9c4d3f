// What the caller's error object holds after a failed call through COM, taken
// (GetErrorInfo clears it).
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/win_sdk.h"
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
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return out;
  out.present = true;
  platform::com::Bstr source, description, helpFile;
  info->GetSource(source.put());
  info->GetDescription(description.put());
  info->GetHelpFile(helpFile.put());
  info->GetHelpContext(&out.helpContext);
  info->GetGUID(&out.guid);
  out.source = source.toText();
  out.description = description.toText();
  out.helpFile = helpFile.toText();
  return out;
}

}  // namespace kp::test
