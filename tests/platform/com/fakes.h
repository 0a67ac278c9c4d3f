// Test doubles for the COM binding: a counting IDispatch (or IDispatchEx) object
// whose members the test gives as functions. It records every call, fails the test
// on a call it was not told to expect, and lets the test check that references
// balance.
#pragma once

#include <windows.h>
// windows.h first: the script dispatch header needs its types.
#include <dispex.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kp::test {

// COM interfaces have no virtual destructor: objects end through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeDispatch final : public IDispatchEx {
 public:
  enum class Face {
    Dispatch,    // IDispatch only, names through GetIDsOfNames
    DispatchEx,  // IDispatchEx as script objects are: GetIDsOfNames not implemented
    Unknown,     // IUnknown only: no dispatch at all
  };
  // A member's body: the call's parameters, its result (null for a property put)
  // and its exception information; returns the call's HRESULT.
  using Body = std::function<HRESULT(const DISPPARAMS&, VARIANT*, EXCEPINFO*)>;

  // A new fake with one reference, the caller's.
  static FakeDispatch* make(Face face) { return new FakeDispatch(face); }

  FakeDispatch& on(std::wstring name, DISPID id, Body body);

  // Every call, as "GetIDsOfNames Name", "GetDispID Name", "Invoke 7", "InvokeEx 7".
  const std::vector<std::string>& calls() const { return calls_; }
  std::string callList() const;
  ULONG refs() const { return refs_; }
  // The flags of the last Invoke or InvokeEx.
  WORD lastFlags() const { return lastFlags_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  // IDispatchEx
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo,
                                     IServiceProvider*) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override;

 private:
  struct Member {
    std::wstring name;
    DISPID id;
    Body body;
  };
  explicit FakeDispatch(Face face) : face_(face) {}
  ~FakeDispatch() = default;
  const Member* find(DISPID id) const;
  const Member* find(const wchar_t* name) const;
  HRESULT call(const char* how, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excepInfo);

  Face face_;
  ULONG refs_ = 1;
  WORD lastFlags_ = 0;
  std::vector<Member> members_;
  std::vector<std::string> calls_;
};
#pragma GCC diagnostic pop

inline void PrintTo(FakeDispatch::Face face, std::ostream* os) {
  *os << (face == FakeDispatch::Face::Dispatch     ? "IDispatch"
          : face == FakeDispatch::Face::DispatchEx ? "IDispatchEx"
                                                   : "IUnknown");
}

// Member bodies the tests share.
namespace body {
// Answers a copy of value as the result; value owns no string or interface.
FakeDispatch::Body returns(VARIANT value);
// Fails with hr and no exception information.
FakeDispatch::Body failsWith(HRESULT hr);
// Fails with DISP_E_EXCEPTION, its EXCEPINFO filled at once: scode, source and
// description.
FakeDispatch::Body raises(HRESULT scode, const wchar_t* source, const wchar_t* description);
// As raises, but the EXCEPINFO filled only through pfnDeferredFillIn, which fills
// scode 0x800A0000 + 9, "Deferred.Source" and "Filled in later".
FakeDispatch::Body raisesDeferred();
}  // namespace body

}  // namespace kp::test
