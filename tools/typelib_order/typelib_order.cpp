// typelib_order: writes a type library again with its entries in a given order.
// The IDL compiler puts an interface that another one references ahead of it, so
// the published order comes from this second pass through the system's own writer,
// which creates entries in the order asked and lets an entry refer to a later one.
//
//   typelib_order IN.tlb OUT.tlb NAME...
//
// Every entry of IN must be named exactly once; each keeps its kind, identifier,
// version, flags, help, implemented interfaces, functions and constants.
#include "platform/com/win_sdk.h"

#include <cstdio>
#include <cwchar>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/sys_kind.h"
#include "platform/com/type_descriptions.h"

namespace {

using kp::platform::com::Bstr;
using kp::platform::com::ComPtr;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string narrow(const wchar_t* w) {
  std::string out;
  for (; w && *w; ++w) out.push_back(*w < 128 ? static_cast<char>(*w) : '?');
  return out;
}

void check(HRESULT hr, const std::string& what) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  throw Failure(what + " failed (" + code + ")");
}

// A Unix path, as the build passes it under Wine, names the same file on drive Z.
std::wstring windowsPath(const char* path) {
  std::wstring out;
  if (path[0] == '/') out = L"Z:";
  for (const char* p = path; *p; ++p) out.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
  return out;
}

// Each lent description comes back to its lender when its holder ends.
using kp::platform::com::FuncDesc;
using kp::platform::com::LibAttr;
using kp::platform::com::TypeAttr;
using kp::platform::com::VarDesc;

LibAttr libAttr(ITypeLib* lib) {
  TLIBATTR* p = nullptr;
  check(lib->GetLibAttr(&p), "GetLibAttr");
  return {lib, p};
}

TypeAttr typeAttr(ITypeInfo* info) {
  TYPEATTR* p = nullptr;
  check(info->GetTypeAttr(&p), "GetTypeAttr");
  return {info, p};
}

std::wstring nameOf(ITypeInfo* info) {
  Bstr name;
  check(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr),
        "GetDocumentation");
  return name.get() ? std::wstring(name.get(), name.length()) : std::wstring();
}

// One entry of the source library and the new type info made for it.
struct Entry {
  std::wstring name;
  ComPtr<ITypeInfo> source;  // for a dual interface, its interface half
  ComPtr<ICreateTypeInfo> created;
  ComPtr<ITypeInfo> createdInfo;
};

class Writer {
 public:
  Writer(ITypeLib* source, ICreateTypeLib2* target) : source_(source), target_(target) {
    sourceId_ = libAttr(source_)->guid;
  }

  void copyLibrary() {
    const TLIBATTR lib = *libAttr(source_);
    Bstr name, doc, helpFile;
    DWORD helpContext = 0;
    check(source_->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()),
          "library GetDocumentation");
    check(target_->SetName(name.get()), "SetName");
    check(target_->SetGuid(lib.guid), "SetGuid");
    check(target_->SetLcid(lib.lcid), "SetLcid");
    check(target_->SetVersion(lib.wMajorVerNum, lib.wMinorVerNum), "SetVersion");
    check(target_->SetLibFlags(lib.wLibFlags), "SetLibFlags");
    if (doc.get()) check(target_->SetDocString(doc.get()), "SetDocString");
    if (helpFile.get()) check(target_->SetHelpFileName(helpFile.get()), "SetHelpFileName");
    check(target_->SetHelpContext(helpContext), "SetHelpContext");
  }

  // Makes every entry, empty, in the order given, so that a member may refer to
  // an entry that comes later.
  void createEntries(const std::vector<std::wstring>& order) {
    std::map<std::wstring, UINT> byName;
    const UINT count = source_->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      ComPtr<ITypeInfo> info;
      check(source_->GetTypeInfo(i, info.put()), "GetTypeInfo");
      byName.emplace(nameOf(info.get()), i);
    }
    std::set<std::wstring> named;
    for (const std::wstring& name : order) {
      if (!named.insert(name).second) throw Failure("entry named twice: " + narrow(name.c_str()));
      const auto at = byName.find(name);
      if (at == byName.end()) throw Failure("no entry of that name: " + narrow(name.c_str()));
      ComPtr<ITypeInfo> info;
      check(source_->GetTypeInfo(at->second, info.put()), "GetTypeInfo");
      TYPEKIND kind = typeAttr(info.get())->typekind;
      if (kind == TKIND_DISPATCH && (typeAttr(info.get())->wTypeFlags & TYPEFLAG_FDUAL)) {
        // A dual interface is written as its interface half; the writer makes the
        // dispatch half from it.
        HREFTYPE half = 0;
        check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &half), "dual interface half");
        ComPtr<ITypeInfo> vtable;
        check(info->GetRefTypeInfo(half, vtable.put()), "dual interface half");
        info = std::move(vtable);
        kind = TKIND_INTERFACE;
      }
      Entry e;
      e.name = name;
      e.source = std::move(info);
      check(target_->CreateTypeInfo(const_cast<LPOLESTR>(name.c_str()), kind, e.created.put()),
            "CreateTypeInfo " + narrow(name.c_str()));
      e.createdInfo = e.created.as<ITypeInfo>();
      if (!e.createdInfo) throw Failure("new entry without ITypeInfo: " + narrow(name.c_str()));
      entries_.push_back(std::move(e));
    }
    for (const auto& [name, index] : byName) {
      if (!named.count(name)) throw Failure("entry left out of the order: " + narrow(name.c_str()));
    }
  }

  void fillEntries() {
    for (Entry& e : entries_) {
      try {
        fill(e);
      } catch (const Failure& f) {
        throw Failure(narrow(e.name.c_str()) + ": " + f.what());
      }
    }
    for (Entry& e : entries_) check(e.created->LayOut(), "LayOut " + narrow(e.name.c_str()));
  }

 private:
  void fill(Entry& e) {
    ITypeInfo* from = e.source.get();
    ICreateTypeInfo* to = e.created.get();
    const TypeAttr attr = typeAttr(from);
    Bstr doc;
    DWORD helpContext = 0;
    check(from->GetDocumentation(MEMBERID_NIL, nullptr, doc.put(), &helpContext, nullptr),
          "GetDocumentation");
    check(to->SetGuid(attr->guid), "SetGuid");
    check(to->SetVersion(attr->wMajorVerNum, attr->wMinorVerNum), "SetVersion");
    check(to->SetTypeFlags(attr->wTypeFlags), "SetTypeFlags");
    if (doc.get()) check(to->SetDocString(doc.get()), "SetDocString");
    check(to->SetHelpContext(helpContext), "SetHelpContext");

    for (UINT i = 0; i < attr->cImplTypes; ++i) {
      HREFTYPE ref = 0;
      check(from->GetRefTypeOfImplType(i, &ref), "GetRefTypeOfImplType");
      INT flags = 0;
      check(from->GetImplTypeFlags(i, &flags), "GetImplTypeFlags");
      check(to->AddImplType(i, mapRef(from, ref, to)), "AddImplType");
      if (attr->typekind == TKIND_COCLASS)
        check(to->SetImplTypeFlags(i, flags), "SetImplTypeFlags");
    }
    // Wine's writer marks a class dispatchable as it adds an interface whose
    // reference it takes for IDispatch's (so it did with Pool); the flags are set
    // again once the interfaces are in, so that they stay as they were.
    check(to->SetTypeFlags(attr->wTypeFlags), "SetTypeFlags");

    std::set<MEMBERID> ids;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
      FUNCDESC* raw = nullptr;
      check(from->GetFuncDesc(i, &raw), "GetFuncDesc");
      const FuncDesc fd(from, raw);
      // Names and help are found by member id only.
      if (!ids.insert(fd->memid).second) throw Failure("two functions share one member id");
      std::deque<TYPEDESC> store;
      FUNCDESC copy = *fd;
      std::vector<ELEMDESC> params(fd->lprgelemdescParam, fd->lprgelemdescParam + fd->cParams);
      for (ELEMDESC& p : params) p.tdesc = mapType(from, p.tdesc, to, store);
      copy.lprgelemdescParam = params.empty() ? nullptr : params.data();
      copy.elemdescFunc.tdesc = mapType(from, fd->elemdescFunc.tdesc, to, store);
      check(to->AddFuncDesc(i, &copy), "AddFuncDesc");

      std::vector<BSTR> names(static_cast<std::size_t>(fd->cParams) + 1);
      UINT got = 0;
      check(from->GetNames(fd->memid, names.data(), static_cast<UINT>(names.size()), &got),
            "GetNames");
      std::vector<Bstr> owned;
      for (UINT n = 0; n < got; ++n) owned.push_back(Bstr::adopt(names[n]));
      check(to->SetFuncAndParamNames(i, names.data(), got), "SetFuncAndParamNames");
      Bstr fdoc;
      DWORD fhelp = 0;
      check(from->GetDocumentation(fd->memid, nullptr, fdoc.put(), &fhelp, nullptr),
            "function GetDocumentation");
      if (fdoc.get()) check(to->SetFuncDocString(i, fdoc.get()), "SetFuncDocString");
      check(to->SetFuncHelpContext(i, fhelp), "SetFuncHelpContext");
    }

    for (UINT i = 0; i < attr->cVars; ++i) {
      VARDESC* raw = nullptr;
      check(from->GetVarDesc(i, &raw), "GetVarDesc");
      const VarDesc vd(from, raw);
      std::deque<TYPEDESC> store;
      VARDESC copy = *vd;
      copy.elemdescVar.tdesc = mapType(from, vd->elemdescVar.tdesc, to, store);
      check(to->AddVarDesc(i, &copy), "AddVarDesc");
      Bstr name, vdoc;
      DWORD vhelp = 0;
      check(from->GetDocumentation(vd->memid, name.put(), vdoc.put(), &vhelp, nullptr),
            "constant GetDocumentation");
      check(to->SetVarName(i, name.get()), "SetVarName");
      if (vdoc.get()) check(to->SetVarDocString(i, vdoc.get()), "SetVarDocString");
      check(to->SetVarHelpContext(i, vhelp), "SetVarHelpContext");
    }
  }

  // A reference of the source entry `from`, made again in `to`: entries of the
  // source library become the new entries of the same name; types of other
  // libraries (the dispatch interface of stdole2) are referred to as they are.
  HREFTYPE mapRef(ITypeInfo* from, HREFTYPE ref, ICreateTypeInfo* to) {
    ComPtr<ITypeInfo> info;
    check(from->GetRefTypeInfo(ref, info.put()), "GetRefTypeInfo");
    ComPtr<ITypeLib> lib;
    UINT index = 0;
    check(info->GetContainingTypeLib(lib.put(), &index), "GetContainingTypeLib");
    const bool ours = IsEqualGUID(libAttr(lib.get())->guid, sourceId_);
    ITypeInfo* target = info.get();
    if (ours) {
      const std::wstring name = nameOf(info.get());
      target = nullptr;
      for (const Entry& e : entries_) {
        if (e.name == name) target = e.createdInfo.get();
      }
      if (!target) throw Failure("reference to an entry not written: " + narrow(name.c_str()));
    }
    HREFTYPE out = 0;
    check(to->AddRefTypeInfo(target, &out), "AddRefTypeInfo");
    return out;
  }

  // The type description again, with its references made in `to`; nested parts
  // live in `store`, which outlasts the call that hands the copy over.
  TYPEDESC mapType(ITypeInfo* from, const TYPEDESC& t, ICreateTypeInfo* to,
                   std::deque<TYPEDESC>& store) {
    TYPEDESC out = t;
    switch (t.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        store.push_back(mapType(from, *t.lptdesc, to, store));
        out.lptdesc = &store.back();
        break;
      case VT_USERDEFINED:
        out.hreftype = mapRef(from, t.hreftype, to);
        break;
      case VT_CARRAY:
        throw Failure("fixed-size arrays are not supported");
      default:
        break;
    }
    return out;
  }

  ITypeLib* source_;
  ICreateTypeLib2* target_;
  GUID sourceId_{};
  std::vector<Entry> entries_;
};

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: typelib_order IN.tlb OUT.tlb NAME...\n");
    return 2;
  }
  const std::wstring in = windowsPath(argv[1]);
  const std::wstring out = windowsPath(argv[2]);
  std::vector<std::wstring> order;
  for (int i = 3; i < argc; ++i) {
    std::wstring name;
    for (const char* c = argv[i]; *c; ++c) name.push_back(static_cast<wchar_t>(*c));
    order.push_back(std::move(name));
  }

  DeleteFileW(out.c_str());  // a failed run leaves no stale library behind
  ComPtr<ITypeLib> source;
  check(LoadTypeLibEx(in.c_str(), REGKIND_NONE, source.put()), "loading " + std::string(argv[1]));
  ComPtr<ICreateTypeLib2> target;
  check(CreateTypeLib2(kp::platform::com::kOwnSysKind, out.c_str(), target.put()),
        "CreateTypeLib2");
  try {
    Writer writer(source.get(), target.get());
    writer.copyLibrary();
    writer.createEntries(order);
    writer.fillEntries();
    check(target->SaveAllChanges(), "SaveAllChanges");
  } catch (...) {
    target.reset();
    DeleteFileW(out.c_str());
    throw;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
      std::fprintf(stderr, "typelib_order: COM did not start\n");
      return 1;
    }
    const int rc = run(argc, argv);
    CoUninitialize();
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "typelib_order: error: %s\n", e.what());
    return 1;
  }
}
