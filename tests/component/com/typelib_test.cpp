// The type library embedded in the DLL, loaded as callers load it, against the type
// library source as the generator wrote it out (kp/idl_source.h): entry order,
// kinds, flags, every member slot by slot with its dispatch id, invoke kind and
// parameters, the default interfaces, the enum constants and the library's own
// attributes; and the core's member tables, which the generator's tables make,
// against the embedded library.
#include "platform/com/win_sdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/pool_faces.h"
#include "embedded_modules.h"
#include "kp/idl_source.h"
#include "kp/typelib_help.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/type_descriptions.h"
#include "platform/com/values.h"
#include "pool/pool.h"
#include "pool/pooled_object.h"

namespace kp::test {
namespace {

// This program links the component's faces and serves them, as KpPoolManager.dll's
// entry routine does.
[[maybe_unused]] const bool kServesPoolFaces =
    (platform::com::keepDescription(component::kPoolComServer), true);

using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::LibAttr;

using IdlAttributes = std::span<const idl::source::Attribute>;
using IdlEntry = idl::source::Entry;
using IdlLibrary = idl::source::Library;
using IdlMember = idl::source::Member;
using IdlParam = idl::source::Param;

bool has(IdlAttributes attrs, std::string_view name) {
  return std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.name == name; });
}

// The attribute's argument text; "" when absent or a bare flag.
std::string attrValue(IdlAttributes attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.name == name) return std::string(a.value);
  }
  return {};
}

// IUnknown's three entries and IDispatch's four come before a dual interface's own.
constexpr std::size_t kDispatchSlots = 7;

std::string narrow(BSTR b) {
  std::string out;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) {
    out.push_back(b[i] < 128 ? static_cast<char>(b[i]) : '?');
  }
  return out;
}

std::string guidText(const GUID& g) {
  wchar_t buffer[40] = {};
  StringFromGUID2(g, buffer, 40);
  std::string out;
  for (const wchar_t* p = buffer; *p; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

std::string idlGuid(IdlAttributes attrs) {
  std::string u = attrValue(attrs, "uuid");
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "{" + u + "}";
}

// "1.0" -> {1, 0}
std::pair<int, int> idlVersion(IdlAttributes attrs) {
  const std::string v = has(attrs, "version") ? attrValue(attrs, "version") : "0.0";
  const auto dot = v.find('.');
  return {std::stoi(v.substr(0, dot)), dot == std::string::npos ? 0 : std::stoi(v.substr(dot + 1))};
}

// A quoted helpstring, or the name of the build's macro that the source uses.
std::string idlHelpString(IdlAttributes attrs) {
  if (!has(attrs, "helpstring")) return "";
  const std::string h = attrValue(attrs, "helpstring");
  if (h == "KP_TYPELIB_HELPSTRING") return KP_TYPELIB_HELPSTRING;
  return h.size() >= 2 && h.front() == '"' ? h.substr(1, h.size() - 2) : h;
}

std::string nameOf(ITypeInfo* info) {
  Bstr name;
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), S_OK);
  return narrow(name.get());
}

// A type written the way the source writes it: "long*", "IDispatch**", "_PooledObject**".
std::string typeText(ITypeInfo* owner, const TYPEDESC& t) {
  switch (t.vt) {
    case VT_PTR:
      return typeText(owner, *t.lptdesc) + "*";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      if (FAILED(owner->GetRefTypeInfo(t.hreftype, ref.put()))) return "<unresolved>";
      return nameOf(ref.get());
    }
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_I4:
      return "long";
    case VT_I2:
      return "short";
    case VT_BSTR:
      return "BSTR";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_VARIANT:
      return "VARIANT";
    case VT_HRESULT:
      return "HRESULT";
    case VT_VOID:
      return "void";
    default:
      return "vt" + std::to_string(t.vt);
  }
}

USHORT expectedParamFlags(IdlAttributes a) {
  USHORT f = 0;
  if (has(a, "in")) f |= PARAMFLAG_FIN;
  if (has(a, "out")) f |= PARAMFLAG_FOUT;
  if (has(a, "retval")) f |= PARAMFLAG_FRETVAL;
  if (has(a, "optional")) f |= PARAMFLAG_FOPT;
  if (has(a, "lcid")) f |= PARAMFLAG_FLCID;
  return f;
}

// The flags of an entry as callers see it. A dual interface is automation-compatible
// by its nature: the platform reports that on its table half only, never on its
// dispatch half.
WORD expectedTypeFlags(const IdlEntry& e, bool tableHalf = false) {
  WORD f = 0;
  if (has(e.attrs, "hidden")) f |= TYPEFLAG_FHIDDEN;
  if (has(e.attrs, "dual")) f |= TYPEFLAG_FDUAL;
  if (has(e.attrs, "nonextensible")) f |= TYPEFLAG_FNONEXTENSIBLE;
  if (has(e.attrs, "oleautomation")) f |= TYPEFLAG_FOLEAUTOMATION;
  if (has(e.attrs, "dual") || e.base == "IDispatch") f |= TYPEFLAG_FDISPATCHABLE;
  if (e.kind == "coclass" && !has(e.attrs, "noncreatable")) f |= TYPEFLAG_FCANCREATE;
  if (has(e.attrs, "dual")) {
    if (tableHalf) {
      f |= TYPEFLAG_FOLEAUTOMATION;
    } else {
      f &= static_cast<WORD>(~TYPEFLAG_FOLEAUTOMATION);
    }
  }
  return f;
}

TYPEKIND expectedKind(const IdlEntry& e) {
  if (e.kind == "coclass") return TKIND_COCLASS;
  if (e.kind == "enum") return TKIND_ENUM;
  // A dual interface is seen by callers through its dispatch half.
  return has(e.attrs, "dual") ? TKIND_DISPATCH : TKIND_INTERFACE;
}

INVOKEKIND expectedInvokeKind(IdlAttributes a) {
  if (has(a, "propget")) return INVOKE_PROPERTYGET;
  if (has(a, "propput")) return INVOKE_PROPERTYPUT;
  if (has(a, "propputref")) return INVOKE_PROPERTYPUTREF;
  return INVOKE_FUNC;
}

// The type info's attributes, copied out so that no lent description is kept.
TYPEATTR attrOf(ITypeInfo* info) {
  TYPEATTR* p = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&p), S_OK);
  if (!p) return {};
  const TYPEATTR copy = *p;
  info->ReleaseTypeAttr(p);
  return copy;
}

class EmbeddedTypeLibrary : public testing::TestWithParam<EmbeddedModule> {
 protected:
  void SetUp() override {
    const std::wstring path = windowsPath(GetParam().path);
    ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib_.put()), S_OK) << GetParam().path;
  }

  ComPtr<ITypeInfo> entry(UINT index) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfo(index, info.put()), S_OK);
    return info;
  }

  // The table form of a dual interface: the half its dispatch half points to.
  static ComPtr<ITypeInfo> vtableHalf(ITypeInfo* dispatch) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> half;
    EXPECT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    EXPECT_EQ(dispatch->GetRefTypeInfo(ref, half.put()), S_OK);
    return half;
  }

  const IdlLibrary& idl_ = idl::source::kLibrary;
  ComPtr<ITypeLib> lib_;
};

TEST_P(EmbeddedTypeLibrary, LibraryAttributesAndHelpStringMatchTheSource) {
  TLIBATTR* raw = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&raw), S_OK);
  const TLIBATTR attr = *LibAttr(lib_.get(), raw);
  EXPECT_EQ(guidText(attr.guid), idlGuid(idl_.attrs));
  const auto [major, minor] = idlVersion(idl_.attrs);
  EXPECT_EQ(attr.wMajorVerNum, major);
  EXPECT_EQ(attr.wMinorVerNum, minor);
  EXPECT_EQ(attr.lcid, static_cast<LCID>(std::stoul(attrValue(idl_.attrs, "lcid"), nullptr, 0)));
  // A library of the other width would load but lay out its interfaces wrongly.
  EXPECT_EQ(attr.syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  // The loader adds that the library has a disk image; the source sets no flags.
  EXPECT_EQ(attr.wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);

  Bstr name, doc, helpFile;
  DWORD helpContext = 1;
  ASSERT_EQ(lib_->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()), S_OK);
  EXPECT_EQ(narrow(name.get()), idl_.name);
  EXPECT_EQ(narrow(doc.get()), idlHelpString(idl_.attrs));
  EXPECT_EQ(narrow(doc.get()), KP_TYPELIB_HELPSTRING);
  EXPECT_EQ(helpFile.length(), 0u) << "no help file";
  EXPECT_EQ(helpContext, 0u);
}

TEST_P(EmbeddedTypeLibrary, EntriesComeInSourceOrderWithTheirKindsAndFlags) {
  ASSERT_EQ(lib_->GetTypeInfoCount(), idl_.entries.size());
  for (UINT i = 0; i < idl_.entries.size(); ++i) {
    const IdlEntry& e = idl_.entries[i];
    SCOPED_TRACE(e.name);
    const ComPtr<ITypeInfo> info = entry(i);
    ASSERT_TRUE(info);
    EXPECT_EQ(nameOf(info.get()), e.name) << "entry " << i;
    const TYPEATTR attr = attrOf(info.get());
    EXPECT_EQ(attr.typekind, expectedKind(e));
    EXPECT_EQ(attr.wTypeFlags, expectedTypeFlags(e)) << std::hex << attr.wTypeFlags;
    EXPECT_EQ(guidText(attr.guid), idlGuid(e.attrs));
    const auto [major, minor] = idlVersion(e.attrs);
    EXPECT_EQ(attr.wMajorVerNum, major);
    EXPECT_EQ(attr.wMinorVerNum, minor);
    Bstr doc;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, doc.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(narrow(doc.get()), idlHelpString(e.attrs));
  }
}

// The dual interfaces: the table form derives from the platform's dispatch
// interface, and each member sits in its slot with its id, kind, hidden flag and
// parameters; the dispatch form answers each member's name with the same id.
TEST_P(EmbeddedTypeLibrary, InterfaceMembersMatchTheSourceSlotBySlot) {
  int interfaces = 0;
  for (UINT i = 0; i < idl_.entries.size() && i < lib_->GetTypeInfoCount(); ++i) {
    const IdlEntry& e = idl_.entries[i];
    if (e.kind != "interface") continue;
    ++interfaces;
    SCOPED_TRACE(e.name);
    const ComPtr<ITypeInfo> dispatch = entry(i);
    const ComPtr<ITypeInfo> table = vtableHalf(dispatch.get());
    ASSERT_TRUE(table);
    const TYPEATTR attr = attrOf(table.get());
    EXPECT_EQ(attr.typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr.wTypeFlags, expectedTypeFlags(e, true)) << std::hex << attr.wTypeFlags;
    EXPECT_EQ(guidText(attr.guid), idlGuid(e.attrs));
    ASSERT_EQ(attr.cImplTypes, 1);
    HREFTYPE baseRef = 0;
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(table->GetRefTypeOfImplType(0, &baseRef), S_OK);
    ASSERT_EQ(table->GetRefTypeInfo(baseRef, base.put()), S_OK);
    EXPECT_EQ(nameOf(base.get()), e.base);
    EXPECT_EQ(guidText(attrOf(base.get()).guid), guidText(IID_IDispatch));
    ComPtr<ITypeLib> baseLib;
    UINT baseIndex = 0;
    ASSERT_EQ(base->GetContainingTypeLib(baseLib.put(), &baseIndex), S_OK);
    TLIBATTR* baseLibRaw = nullptr;
    ASSERT_EQ(baseLib->GetLibAttr(&baseLibRaw), S_OK);
    const LibAttr baseLibAttr(baseLib.get(), baseLibRaw);
    EXPECT_EQ(guidText(baseLibAttr->guid), "{00020430-0000-0000-C000-000000000046}")
        << "the dispatch interface of stdole2";
    EXPECT_EQ(attr.cbSizeVft, kDispatchSlots * sizeof(void*) + e.members.size() * sizeof(void*));

    ASSERT_EQ(attr.cFuncs, e.members.size());
    for (UINT slot = 0; slot < e.members.size(); ++slot) {
      const IdlMember& m = e.members[slot];
      SCOPED_TRACE(m.name);
      FUNCDESC* fd = nullptr;
      ASSERT_EQ(table->GetFuncDesc(slot, &fd), S_OK);
      const FUNCDESC f = *fd;
      std::vector<ELEMDESC> params(fd->lprgelemdescParam, fd->lprgelemdescParam + fd->cParams);
      const std::string result = typeText(table.get(), fd->elemdescFunc.tdesc);
      std::vector<std::string> types;
      for (const ELEMDESC& p : params) types.push_back(typeText(table.get(), p.tdesc));
      table->ReleaseFuncDesc(fd);

      EXPECT_EQ(static_cast<uint32_t>(f.memid),
                static_cast<uint32_t>(std::stoll(attrValue(m.attrs, "id"), nullptr, 0)));
      EXPECT_EQ(f.oVft, static_cast<SHORT>(kDispatchSlots * sizeof(void*) + slot * sizeof(void*)));
      EXPECT_EQ(f.funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(f.callconv, CC_STDCALL);
      EXPECT_EQ(f.invkind, expectedInvokeKind(m.attrs));
      EXPECT_EQ((f.wFuncFlags & FUNCFLAG_FHIDDEN) != 0, has(m.attrs, "hidden"));
      EXPECT_EQ(result, m.result);

      ASSERT_EQ(static_cast<std::size_t>(f.cParams), m.params.size());
      std::vector<BSTR> names(m.params.size() + 1);
      UINT got = 0;
      ASSERT_EQ(table->GetNames(f.memid, names.data(), static_cast<UINT>(names.size()), &got),
                S_OK);
      std::vector<Bstr> owned;
      for (UINT n = 0; n < got; ++n) owned.push_back(Bstr::adopt(names[n]));
      ASSERT_EQ(got, names.size());
      EXPECT_EQ(narrow(names[0]), m.name);
      for (std::size_t p = 0; p < m.params.size(); ++p) {
        SCOPED_TRACE(m.params[p].name);
        EXPECT_EQ(narrow(names[p + 1]), m.params[p].name);
        EXPECT_EQ(types[p], m.params[p].type);
        EXPECT_EQ(params[p].paramdesc.wParamFlags, expectedParamFlags(m.params[p].attrs));
      }

      // Late-bound callers find the member through the dispatch form by name.
      std::wstring wide(m.name.begin(), m.name.end());
      LPOLESTR one = wide.data();
      MEMBERID id = 0;
      EXPECT_EQ(dispatch->GetIDsOfNames(&one, 1, &id), S_OK);
      EXPECT_EQ(id, f.memid);
    }
  }
  EXPECT_EQ(interfaces, 2);
}

TEST_P(EmbeddedTypeLibrary, ClassesNameTheirDefaultInterfaces) {
  int classes = 0;
  for (UINT i = 0; i < idl_.entries.size() && i < lib_->GetTypeInfoCount(); ++i) {
    const IdlEntry& e = idl_.entries[i];
    if (e.kind != "coclass") continue;
    ++classes;
    SCOPED_TRACE(e.name);
    const ComPtr<ITypeInfo> info = entry(i);
    ASSERT_EQ(attrOf(info.get()).cImplTypes, e.faces.size());
    for (UINT f = 0; f < e.faces.size(); ++f) {
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> face;
      ASSERT_EQ(info->GetRefTypeOfImplType(f, &ref), S_OK);
      ASSERT_EQ(info->GetRefTypeInfo(ref, face.put()), S_OK);
      EXPECT_EQ(nameOf(face.get()), e.faces[f].name);
      INT flags = -1;
      ASSERT_EQ(info->GetImplTypeFlags(f, &flags), S_OK);
      EXPECT_EQ(flags, e.faces[f].isDefault ? IMPLTYPEFLAG_FDEFAULT : 0);
    }
  }
  EXPECT_EQ(classes, 2);
}

TEST_P(EmbeddedTypeLibrary, EnumConstantsMatchTheSource) {
  int enums = 0;
  for (UINT i = 0; i < idl_.entries.size() && i < lib_->GetTypeInfoCount(); ++i) {
    const IdlEntry& e = idl_.entries[i];
    if (e.kind != "enum") continue;
    ++enums;
    SCOPED_TRACE(e.name);
    const ComPtr<ITypeInfo> info = entry(i);
    ASSERT_EQ(attrOf(info.get()).cVars, e.values.size());
    for (UINT v = 0; v < e.values.size(); ++v) {
      SCOPED_TRACE(e.values[v].name);
      VARDESC* vd = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &vd), S_OK);
      const VARKIND kind = vd->varkind;
      const MEMBERID id = vd->memid;
      VARIANT value;
      VariantInit(&value);
      if (vd->lpvarValue) VariantCopy(&value, vd->lpvarValue);
      info->ReleaseVarDesc(vd);
      EXPECT_EQ(kind, VAR_CONST);
      Bstr name;
      ASSERT_EQ(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr), S_OK);
      EXPECT_EQ(narrow(name.get()), e.values[v].name);
      ASSERT_EQ(V_VT(&value), VT_I4) << "a signed 32-bit constant";
      EXPECT_EQ(V_I4(&value), e.values[v].value);
    }
  }
  EXPECT_EQ(enums, 2);
}

// Callers take the parameter names from the type library and ask the object for
// them: the core's member table must name each parameter as the source does, at
// its position.
TEST(MemberTable, NamesEveryParameterAsTheSourceDoesAtItsPosition) {
  const IdlLibrary& idl = idl::source::kLibrary;
  const auto pool = platform::make<pool::Pool>();
  const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(platform::com::faceOf(*pool));
  int checked = 0;
  for (const IdlEntry& e : idl.entries) {
    if (e.name != "_Pool") continue;
    for (const IdlMember& m : e.members) {
      SCOPED_TRACE(m.name);
      std::vector<std::wstring> strings{std::wstring(m.name.begin(), m.name.end())};
      for (const IdlParam& p : m.params) {
        if (!has(p.attrs, "retval")) strings.emplace_back(p.name.begin(), p.name.end());
      }
      std::vector<LPOLESTR> names;
      for (std::wstring& n : strings) names.push_back(n.data());
      std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
      ASSERT_EQ(face->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0,
                                    ids.data()),
                S_OK);
      for (std::size_t i = 1; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], static_cast<DISPID>(i - 1));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 8) << "lSequenceKey six times, bCheckOut and v";
}

// The core answers callers from its own member tables, which the generator's tables
// make: each row sits at its interface's slot with the name, dispatch id, kind,
// hidden flag, parameter names and optional parameters that the embedded library
// publishes there.
template <class T>
void expectTableMatches(ITypeInfo* table, std::span<const platform::Member<T>> rows) {
  TYPEATTR* raw = nullptr;
  ASSERT_EQ(table->GetTypeAttr(&raw), S_OK);
  const UINT funcs = raw->cFuncs;
  table->ReleaseTypeAttr(raw);
  ASSERT_EQ(funcs, rows.size());
  for (UINT slot = 0; slot < funcs; ++slot) {
    const platform::Member<T>& row = rows[slot];
    SCOPED_TRACE(platform::toUtf8(row.name));
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(table->GetFuncDesc(slot, &fd), S_OK);
    const FUNCDESC f = *fd;
    std::size_t given = 0;
    std::size_t optional = 0;
    for (SHORT p = 0; p < fd->cParams; ++p) {
      const USHORT flags = fd->lprgelemdescParam[p].paramdesc.wParamFlags;
      if ((flags & PARAMFLAG_FRETVAL) != 0) continue;
      ++given;
      if ((flags & PARAMFLAG_FOPT) != 0) ++optional;
    }
    table->ReleaseFuncDesc(fd);
    EXPECT_EQ(row.id, f.memid);
    EXPECT_EQ(row.kind == platform::CallKind::PropertyGet, f.invkind == INVOKE_PROPERTYGET);
    EXPECT_EQ(row.kind == platform::CallKind::Method, f.invkind == INVOKE_FUNC);
    EXPECT_EQ(row.hidden, (f.wFuncFlags & FUNCFLAG_FHIDDEN) != 0);
    EXPECT_EQ(row.maxArgs, given);
    EXPECT_EQ(row.minArgs, given - optional);
    std::vector<BSTR> names(given + 1);
    UINT got = 0;
    ASSERT_EQ(table->GetNames(f.memid, names.data(), static_cast<UINT>(names.size()), &got), S_OK);
    std::vector<Bstr> owned;
    for (UINT n = 0; n < got; ++n) owned.push_back(Bstr::adopt(names[n]));
    ASSERT_EQ(got, names.size());
    EXPECT_EQ(narrow(names[0]), platform::toUtf8(row.name));
    EXPECT_EQ(row.paramCount, given) << "every parameter named";
    for (std::size_t p = 0; p < given && p < row.paramCount; ++p) {
      EXPECT_EQ(narrow(names[p + 1]), platform::toUtf8(row.paramNames[p]));
    }
  }
}

TEST_P(EmbeddedTypeLibrary, CoreMemberTablesMatchTheLibrarySlotBySlot) {
  int checked = 0;
  for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
    const ComPtr<ITypeInfo> info = entry(i);
    const std::string name = nameOf(info.get());
    SCOPED_TRACE(name);
    if (name == "_Pool") {
      expectTableMatches(vtableHalf(info.get()).get(), pool::Pool::members());
      ++checked;
    } else if (name == "_PooledObject") {
      expectTableMatches(vtableHalf(info.get()).get(), pool::PooledObject::members());
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2);
}

INSTANTIATE_TEST_SUITE_P(Dll, EmbeddedTypeLibrary, testing::ValuesIn(embeddedModules()),
                         moduleLabel);

}  // namespace
}  // namespace kp::test
