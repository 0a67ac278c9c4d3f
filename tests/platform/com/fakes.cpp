// The counting IDispatch fake.
#include "fakes.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace kp::test {
namespace {

// Text for the call log: a null pointer gives an empty string, and each UTF-16 unit from 0x80 up
// becomes one '?', so a surrogate pair shows as two.
std::string narrow(const wchar_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

// The loop stops at the end of the shorter string, and the names are equal only if both end there:
// "Sign" against "SignEx" stops at i == 4, where b[4] is 'E', so they differ. b must not be null.
bool equalsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace

// Lookups take the first match, so a later member with a name or id already registered is not
// reached by it. A body must not call this on its own fake: members_ may reallocate while call()
// runs the function stored in it.
FakeDispatch& FakeDispatch::on(std::wstring name, DISPID id, Body body) {
  members_.push_back({std::move(name), id, std::move(body)});
  return *this;
}

std::string FakeDispatch::callList() const {
  std::string s;
  for (const auto& c : calls_) s += (s.empty() ? "" : ", ") + c;
  return s;
}

const FakeDispatch::Member* FakeDispatch::find(DISPID id) const {
  for (const Member& m : members_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const FakeDispatch::Member* FakeDispatch::find(const wchar_t* name) const {
  for (const Member& m : members_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

HRESULT FakeDispatch::QueryInterface(REFIID iid, void** out) {
  *out = nullptr;
  // The class implements IDispatchEx whatever its face, so hiding an interface happens here alone.
  // One pointer serves the three interfaces because each derives singly from the one before.
  const bool dispatch = face_ != Face::Unknown;
  if (iid == IID_IUnknown || (dispatch && iid == IID_IDispatch) ||
      (face_ == Face::DispatchEx && iid == __uuidof(IDispatchEx))) {
    *out = static_cast<IDispatchEx*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The count is copied before the delete because refs_ dies with the object; for the same reason
// refs() may be read only while some reference is still held.
ULONG FakeDispatch::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT FakeDispatch::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT FakeDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  ADD_FAILURE() << "unexpected GetTypeInfo";
  return E_NOTIMPL;
}

HRESULT FakeDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // Logged before the face is checked, so a try at a DispatchEx object shows in calls() even
  // though it is refused.
  calls_.push_back("GetIDsOfNames " + narrow(names[0]));
  if (face_ == Face::DispatchEx) return E_NOTIMPL;  // as Wine's script objects answer
  // Only names[0] is looked up and only ids[0] is written, so a request for more names must fail
  // the test.
  EXPECT_EQ(count, 1u);
  // Names match without regard to case, as every dispatch object does.
  for (const Member& m : members_) {
    if (equalsNoCase(m.name, names[0])) {
      ids[0] = m.id;
      return S_OK;
    }
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FakeDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  return call("Invoke", id, flags, params, result, excepInfo);
}

HRESULT FakeDispatch::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  calls_.push_back("GetDispID " + narrow(name));
  // A case-sensitive lookup would miss a name written in other letters.
  for (const Member& m : members_) {
    // The flag picks the comparison: for a member "Sign", the name "sign" is found only with
    // fdexNameCaseInsensitive set.
    if ((flags & fdexNameCaseInsensitive) != 0 ? equalsNoCase(m.name, name) : m.name == name) {
      *id = m.id;
      return S_OK;
    }
  }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FakeDispatch::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, IServiceProvider*) {
  return call("InvokeEx", id, flags, params, result, excepInfo);
}

HRESULT FakeDispatch::call(const char* how, DISPID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo) {
  // Logged before the lookup, so a call with an unknown id is listed as well as failing the test.
  calls_.push_back(std::string(how) + " " + std::to_string(id));
  lastFlags_ = flags;
  const Member* m = find(id);
  if (m == nullptr) {
    ADD_FAILURE() << how << " of an unknown dispatch id " << id;
    return DISP_E_MEMBERNOTFOUND;
  }
  // Bodies take the parameters by reference, so a null pointer is replaced by a zeroed DISPPARAMS,
  // which has cArgs 0.
  static const DISPPARAMS none{};
  return m->body(params != nullptr ? *params : none, result, excepInfo);
}

HRESULT FakeDispatch::DeleteMemberByName(BSTR, DWORD) {
  ADD_FAILURE() << "unexpected DeleteMemberByName";
  return E_NOTIMPL;
}
HRESULT FakeDispatch::DeleteMemberByDispID(DISPID) {
  ADD_FAILURE() << "unexpected DeleteMemberByDispID";
  return E_NOTIMPL;
}
HRESULT FakeDispatch::GetMemberProperties(DISPID, DWORD, DWORD*) {
  ADD_FAILURE() << "unexpected GetMemberProperties";
  return E_NOTIMPL;
}
HRESULT FakeDispatch::GetMemberName(DISPID, BSTR*) {
  ADD_FAILURE() << "unexpected GetMemberName";
  return E_NOTIMPL;
}
HRESULT FakeDispatch::GetNextDispID(DWORD, DISPID, DISPID*) {
  ADD_FAILURE() << "unexpected GetNextDispID";
  return E_NOTIMPL;
}
HRESULT FakeDispatch::GetNameSpaceParent(IUnknown**) {
  ADD_FAILURE() << "unexpected GetNameSpaceParent";
  return E_NOTIMPL;
}

namespace body {

FakeDispatch::Body returns(VARIANT value) {
  // mutable, since VariantCopy takes its source as a non-const pointer. It also clears the
  // destination first, so the caller must have initialized result.
  return [value](const DISPPARAMS&, VARIANT* result, EXCEPINFO*) mutable {
    if (result != nullptr) return VariantCopy(result, &value);
    return S_OK;
  };
}

FakeDispatch::Body failsWith(HRESULT hr) {
  return [hr](const DISPPARAMS&, VARIANT*, EXCEPINFO*) { return hr; };
}

FakeDispatch::Body raises(HRESULT scode, const wchar_t* source, const wchar_t* description) {
  // The capture copies the two pointers, not their text, so the strings must live as long as the
  // body; literals do. e must not be null, and the caller frees the two BSTRs.
  return [=](const DISPPARAMS&, VARIANT*, EXCEPINFO* e) {
    e->scode = scode;
    e->bstrSource = SysAllocString(source);
    e->bstrDescription = SysAllocString(description);
    return DISP_E_EXCEPTION;
  };
}

namespace {
HRESULT STDMETHODCALLTYPE fillInLater(EXCEPINFO* info) {
  info->scode = static_cast<HRESULT>(0x800A0009u);
  info->bstrSource = SysAllocString(L"Deferred.Source");
  info->bstrDescription = SysAllocString(L"Filled in later");
  return S_OK;
}
}  // namespace

FakeDispatch::Body raisesDeferred() {
  return [](const DISPPARAMS&, VARIANT*, EXCEPINFO* e) {
    // Nothing else is set: the caller sees no scode or strings until it calls this function on the
    // same EXCEPINFO.
    e->pfnDeferredFillIn = &fillInLater;
    return DISP_E_EXCEPTION;
  };
}

}  // namespace body
}  // namespace kp::test
