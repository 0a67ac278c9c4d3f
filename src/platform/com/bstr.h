// An owned BSTR: counted 16-bit text, freed when the holder ends. Embedded NULs are
// text like any other character, so lengths always come from the BSTR itself.
#pragma once

#include "platform/com/win_sdk.h"
#include "platform/text.h"
#include "platform/unique_resource.h"

namespace kp::platform::com {

struct BstrTraits {
  using Handle = BSTR;
  static BSTR invalid() noexcept { return nullptr; }
  static void close(BSTR b) noexcept { SysFreeString(b); }
};

class Bstr : public UniqueResource<BstrTraits> {
 public:
  Bstr() noexcept = default;
  // Copies the text into a new BSTR; raises std::bad_alloc when none can be had.
  explicit Bstr(TextView text);
  // Takes ownership of b (null allowed: the empty text).
  static Bstr adopt(BSTR b) noexcept {
    Bstr r;
    r.reset(b);
    return r;
  }

  // Length in 16-bit characters, embedded NULs included.
  UINT length() const noexcept { return SysStringLen(get()); }
  Text toText() const;
};

// The text of a BSTR, which the caller keeps (null is the empty text).
Text textOf(BSTR b);

}  // namespace kp::platform::com
