// An owned BSTR: counted 16-bit text, freed when the holder ends. Embedded NULs are
// text like any other character, so lengths always come from the BSTR itself.
#pragma once

#include <windows.h>
// windows.h first: the automation header needs its types.
#include <oleauto.h>

#include <utility>

#include "platform/text.h"

namespace kp::platform::com {

class Bstr {
 public:
  Bstr() noexcept = default;
  // Copies the text into a new BSTR; raises std::bad_alloc when none can be had.
  explicit Bstr(TextView text);
  // Takes ownership of b (null allowed: the empty text).
  static Bstr adopt(BSTR b) noexcept {
    Bstr r;
    r.b_ = b;
    return r;
  }

  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      Reset();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  ~Bstr() { Reset(); }

  // Frees the string held, if any.
  void Reset() noexcept { SysFreeString(std::exchange(b_, nullptr)); }
  // Hands the string to the caller, who then frees it.
  [[nodiscard]] BSTR Release() noexcept { return std::exchange(b_, nullptr); }
  // The string, still owned here (null for the empty text).
  BSTR Get() const noexcept { return b_; }
  // Frees what is held and gives the address for an out parameter, whose string
  // this holder then owns.
  BSTR* Put() noexcept {
    Reset();
    return &b_;
  }

  // Length in 16-bit characters, embedded NULs included.
  UINT Length() const noexcept { return SysStringLen(b_); }
  Text ToText() const;

 private:
  BSTR b_ = nullptr;
};

// The text of a BSTR, which the caller keeps (null is the empty text).
Text textOf(BSTR b);

}  // namespace kp::platform::com
