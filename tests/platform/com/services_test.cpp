// The Windows platform services: creation by ProgID through the system's class
// registration, the local clock, secure random bytes and the module folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/com/foreign_object.h"
#include "platform/com/module.h"
#include "platform/creation.h"
#include "platform/latebound.h"
#include "platform/secure_random.h"

namespace kp::platform {
namespace {

TEST(CreateObject, MakesARegisteredClassAndCallsItByName) {
  // Wine registers its scripting run-time in every prefix.
  const ObjectRef dictionary = createObject(u"Scripting.Dictionary");
  ASSERT_TRUE(dictionary);
  EXPECT_NE(com::ForeignObject::dispatchOf(*dictionary), nullptr);
  call(dictionary, u"add", CallKind::Method, {Variant::text(u"k"), Variant::fromLong(5)});
  EXPECT_EQ(call(dictionary, u"Count", CallKind::PropertyGet), Variant::fromLong(1));
  EXPECT_EQ(call(dictionary, u"Item", CallKind::PropertyGet, {Variant::text(u"k")}),
            Variant::fromLong(5));
}

TEST(CreateObject, AnUnknownProgIdIs429SayingWhich) {
  try {
    createObject(u"KpNoSuch.Class");
    ADD_FAILURE() << "no error raised";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kCannotCreateObject);
    EXPECT_NE(e.description().find(u"KpNoSuch.Class"), Text::npos) << toUtf8(e.description());
  }
}

// A class installed as a local server only (kp_local_server.exe, started by the
// system): creation by ProgID takes any kind of server the platform can reach,
// and the object is called through the system's proxy.
TEST(CreateObject, TakesAClassServedByALocalServerOnly) {
  const std::wstring clsid = L"{5C0E3A52-7D19-4F2B-9A61-0B8E4D27C3F1}";
  const std::wstring server = KP_LOCAL_SERVER;
  const auto set = [](const std::wstring& key, const std::wstring& value) {
    return RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  ASSERT_EQ(set(L"KpTest.LocalServerOnly\\CLSID", clsid), ERROR_SUCCESS);
  ASSERT_EQ(set(L"CLSID\\" + clsid + L"\\LocalServer32", L"\"" + server + L"\""), ERROR_SUCCESS);
  {
    ObjectRef made;
    try {
      made = createObject(u"KpTest.LocalServerOnly");
    } catch (const Error& e) {
      ADD_FAILURE() << toUtf8(e.description());
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(com::ForeignObject::dispatchOf(*made) != nullptr, true);
    EXPECT_EQ(call(made, u"Answer", CallKind::Method), Variant::fromLong(42));
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"KpTest.LocalServerOnly");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid).c_str());
}

DateTime localNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return DateTime{
      makeDateTime(CivilTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}).micros +
      int64_t{t.wMilliseconds} * 1000};
}

TEST(SystemClock, TellsTheLocalTimeToTheMillisecond) {
  const DateTime before = localNow();
  const DateTime now = systemClock().now();
  const DateTime after = localNow();
  EXPECT_LE(before.micros, now.micros);
  EXPECT_LE(now.micros, after.micros);
}

TEST(SecureRandom, GivesTheBytesAskedFor) {
  EXPECT_TRUE(secureRandomBytes(0).empty());
  const auto a = secureRandomBytes(32);
  const auto b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b) << "two draws of 256 bits agree";
}

TEST(ModuleFolder, IsTheFolderOfTheModuleThisCodeIsIn) {
  // Linked into the test program, the module is the program itself.
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring expected(path, n);
  expected.resize(expected.find_last_of(L"\\/"));
  EXPECT_EQ(com::moduleFolder(), expected);
}

}  // namespace
}  // namespace kp::platform
