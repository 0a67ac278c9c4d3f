// A class served by a local server only, as a data-access class may be installed:
// started by the system with -Embedding for the class named in the test's
// registration, it serves one object that answers "Answer" with 42, and ends once
// that object is let go (or after a minute, should no client come).
#include "platform/com/win_sdk.h"

#include <array>
#include <span>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/values.h"
#include "platform/dispatch.h"

namespace {

using kp::platform::Member;

// {5C0E3A52-7D19-4F2B-9A61-0B8E4D27C3F1}, as the test registers it.
constexpr CLSID kClsid = {
    0x5c0e3a52, 0x7d19, 0x4f2b, {0x9a, 0x61, 0x0b, 0x8e, 0x4d, 0x27, 0xc3, 0xf1}};

class Answer final : public kp::platform::Dispatchable<Answer> {
 public:
  static std::span<const Member<Answer>> members();
  int32_t answer() const noexcept { return 42; }
};

constexpr std::array<Member<Answer>, 1> kMembers{
    kp::platform::row<&Answer::answer>({.name = u"Answer", .id = 1}),
};

std::span<const Member<Answer>> Answer::members() {
  return kMembers;
}

bool g_made = false;

class Factory final : public kp::platform::com::ComObject<Factory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      const auto made = kp::platform::make<Answer>();
      const auto face = kp::platform::com::ComPtr<IDispatch>::adopt(
          kp::platform::com::dispatchOf(kp::platform::ObjectRef(made)));
      g_made = true;
      return face->QueryInterface(iid, out);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() override = default;
  friend ComObject;
};

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const auto factory = kp::platform::com::ComPtr<IClassFactory>::adopt(new Factory());
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                   &cookie))) {
    return 3;
  }
  // The calls arrive as window messages of this apartment.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (GetTickCount64() < deadline && !(g_made && kp::platform::liveObjects() == 0)) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return g_made ? 0 : 1;
}
