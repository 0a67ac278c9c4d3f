// The DLL's other resources, read as programs read them: the two interface
// identifier resources against the identifiers of the embedded type library, and
// the version resource, its fixed part and every key of its string table.
#include "platform/com/win_sdk.h"
// After the SDK, whose types it needs.
#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "embedded_modules.h"
#include "kp/version.h"
#include "platform/app_info.h"
#include "platform/com/com_ptr.h"

namespace kp::test {
namespace {

using platform::com::ComPtr;

// EnumResourceLanguagesW calls this once for each language of a resource. The out argument carries
// the address of the vector in resource(), and returning TRUE keeps the enumeration going, so a
// second language shows up there instead of being cut off after the first.
BOOL CALLBACK addLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}

// Runs each test once per entry of embeddedModules(). The resource functions work on module_,
// while the type library loader and the version functions open the file again through path_.
class EmbeddedResources : public testing::TestWithParam<EmbeddedModule> {
 protected:
  void SetUp() override {
    // Mapped as data, the DLL does not run its entry point or load its imports, which is enough
    // for finding resources.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << GetParam().path;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the handle may still be
    // null.
    if (module_) FreeLibrary(module_);
  }

  // The bytes of resource (type, 1), which must exist in exactly one language.
  std::vector<unsigned char> resource(const wchar_t* type, WORD expectedLanguage) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module_, type, MAKEINTRESOURCEW(1), addLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list catches a missing resource (empty list) as well as an extra
    // language. With one language present, the lookup below, which names none, has only that one
    // to find.
    EXPECT_EQ(languages, std::vector<WORD>{expectedLanguage});
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), type);
    if (!found) {
      ADD_FAILURE() << "resource missing";
      return {};
    }
    const DWORD size = SizeofResource(module_, found);
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    // The locked pointer refers to the mapped module and needs no unlocking; the copy stays usable
    // after FreeLibrary.
    return bytes ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>{};
  }

  // The identifier that the embedded type library gives the entry `name`.
  GUID libraryGuidOf(const wchar_t* name) {
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    EXPECT_EQ(LoadTypeLibEx(path_.c_str(), REGKIND_NONE, lib.put()), S_OK);
    // Stays all zero when any step below fails; the caller checks for that value.
    GUID guid{};
    if (!lib) return guid;
    // FindName takes a writable string, hence the copy.
    std::wstring n(name);
    ITypeInfo* found = nullptr;
    MEMBERID id = 0;
    // Goes in as the room in found and id, one element each, and comes back as the number of
    // matches.
    USHORT count = 1;
    EXPECT_EQ(lib->FindName(n.data(), 0, &found, &id, &count), S_OK);
    EXPECT_EQ(count, 1);
    const ComPtr<ITypeInfo> info = ComPtr<ITypeInfo>::adopt(count ? found : nullptr);
    TYPEATTR* attr = nullptr;
    if (info && SUCCEEDED(info->GetTypeAttr(&attr))) {
      // Copied out first, because attr belongs to the type info and is gone after ReleaseTypeAttr.
      guid = attr->guid;
      info->ReleaseTypeAttr(attr);
    }
    return guid;
  }

  // A build path such as /b/x.dll becomes Z:\b\x.dll here.
  const std::wstring path_ = windowsPath(GetParam().path);
  HMODULE module_ = nullptr;
};

TEST_P(EmbeddedResources, TheTypeLibraryIsTypelibNumberOne) {
  const std::vector<unsigned char> tlb =
      resource(L"TYPELIB", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_GE(tlb.size(), 4u);
  EXPECT_EQ(std::string(tlb.begin(), tlb.begin() + 4), "MSFT");
}

TEST_P(EmbeddedResources, InterfaceIdentifiersAreTheLengthThenTheLibrarysGuid) {
  struct Case {
    const wchar_t* type;
    const wchar_t* face;
  };
  constexpr Case cases[] = {{L"_IID_POOL", L"_Pool"}, {L"_IID_POOLEDOBJECT", L"_PooledObject"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.type)));
    const std::vector<unsigned char> bytes =
        resource(c.type, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    // 4 bytes of length plus 16 of GUID make 20. The check is fatal because the reads below rely
    // on that size.
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
              (std::vector<unsigned char>{16, 0, 0, 0}));
    const GUID guid = libraryGuidOf(c.face);
    // Without this, a failed lookup would match a resource whose identifier is all zero.
    EXPECT_FALSE(IsEqualGUID(guid, GUID{})) << "the type library names the interface";
    EXPECT_EQ(std::memcmp(bytes.data() + 4, &guid, 16), 0);
  }
}

class VersionResource : public EmbeddedResources {
 protected:
  void SetUp() override {
    EmbeddedResources::SetUp();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block_.data()));
  }

  // The value at a sub-block path, or false when it is missing.
  bool query(const std::wstring& at, const void*& value, UINT& size) {
    void* p = nullptr;
    size = 0;
    if (!VerQueryValueW(block_.data(), at.c_str(), &p, &size)) return false;
    value = p;
    return true;
  }

  std::vector<unsigned char> block_;
};

std::string dotted(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
         std::to_string(d);
}

TEST_P(VersionResource, FixedPartIsA32BitWindowsDllOfTheProjectVersion) {
  const void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(query(L"\\", value, size));
  ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  // block_ is plain bytes, so the structure is copied out rather than read through a cast pointer.
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  const auto& v = platform::kVersion;
  // Each DWORD packs two 16-bit parts, the earlier one in the high word: major 2 and minor 5 would
  // be 0x00020005.
  EXPECT_EQ(HIWORD(fixed.dwFileVersionMS), v.major);
  EXPECT_EQ(LOWORD(fixed.dwFileVersionMS), v.minor);
  EXPECT_EQ(HIWORD(fixed.dwFileVersionLS), v.third);
  EXPECT_EQ(LOWORD(fixed.dwFileVersionLS), v.revision);
  EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
  EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
  // Only the bits set in the mask are valid, so the others are left out of the comparison.
  EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "no flags";
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed.dwFileSubtype, static_cast<DWORD>(VFT2_UNKNOWN));
}

TEST_P(VersionResource, OneStringTableInUsEnglishUnicodeNamedByTheTranslation) {
  const void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(query(L"\\VarFileInfo\\Translation", value, size));
  ASSERT_EQ(size, 4u) << "one translation entry";
  WORD translation[2];
  std::memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  // 1200 is 0x04B0, UTF-16. Together with language 0x0409 it forms the table name 040904B0 that
  // the string test looks up.
  EXPECT_EQ(translation[1], 1200);
}

TEST_P(VersionResource, EveryKeyOfTheStringTable) {
  const auto& v = platform::kVersion;
  const std::string version = dotted(v.major, v.minor, v.third, v.revision);
  const std::string product = platform::toUtf8(platform::kProductName);
  struct Case {
    const wchar_t* key;
    std::string expected;  // empty with anyText: present and not empty
    bool anyText;
  };
  const Case cases[] = {
      {L"FileVersion", version, false},
      {L"ProductVersion", version, false},
      {L"FileDescription", product, false},
      {L"ProductName", product, false},
      {L"InternalName", "KpPoolManager", false},
      {L"OriginalFilename", "KpPoolManager.dll", false},
      {L"OLESelfRegister", "", false},
      {L"Comments", "", true},
      // The maker's name, from the one setting the build takes it from.
      {L"CompanyName", KP_COMPANY_NAME, false},
      {L"LegalTrademarks", "KpPoolManager is a trademark of " KP_COMPANY_NAME, false},
      {L"LegalCopyright", "Copyright (C) " KP_COMPANY_NAME, false},
  };
  EXPECT_EQ(product, "KpPoolManager dll") << "the product name the component reports";
  EXPECT_EQ(product, KP_PRODUCT_NAME) << "one product name for the resource and the code";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
    const void* value = nullptr;
    UINT size = 0;
    // A key must exist even where its expected text is empty, as with OLESelfRegister.
    ASSERT_TRUE(query(std::wstring(L"\\StringFileInfo\\040904B0\\") + c.key, value, size));
    std::string text;
    // Stops at the terminating null; a null pointer or a size of zero gives an empty text.
    for (const auto* p = static_cast<const wchar_t*>(value); p && size && *p; ++p) {
      text.push_back(static_cast<char>(*p));
    }
    if (c.anyText) {
      EXPECT_FALSE(text.empty());
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dll, EmbeddedResources, testing::ValuesIn(embeddedModules()), moduleLabel);
// A derived fixture is a test suite of its own and does not inherit the instantiation above. The
// label ends the test name, as in Dll/VersionResource.EveryKeyOfTheStringTable/Probe.
INSTANTIATE_TEST_SUITE_P(Dll, VersionResource, testing::ValuesIn(embeddedModules()), moduleLabel);

}  // namespace
}  // namespace kp::test
