// Creation by ProgID: a registered class is made through its library's class
// factory; every way it can fail is the cannot-create error with a clear reason.
#include "platform/creation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "data.h"
#include "platform/host/registry.h"
#include "platform/latebound.h"
#include "support/fixtures.h"
#include "support/registry_fixture.h"

namespace kp::platform {
namespace {

// These tests drive createObject from the registry lookup through library loading and the class
// factory to the finished object. Each one holds a ScopedRegistry while it registers a class and
// then creates it, so registration has to come first and the guard has to outlive the call.
// Failures arrive as a thrown Error, which the tests catch and check by number and by message
// text.
TEST(Creation, RegisteredProgIdGivesANewObjectEachTime) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const ObjectRef a = createObject(test::kDataProgId);
  const ObjectRef b = createObject(u"KpDataServices.Data");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // A factory that handed out one shared instance would make these two references equal.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(call(a, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  EXPECT_TRUE(call(b, u"IsSecure", CallKind::PropertyGet).toBoolean());
}

TEST(Creation, FailuresAreTheCannotCreateErrorWithTheReason) {
  // The id is a well-formed GUID, so the lookup passes and the failure comes from the library
  // named beside it.
  constexpr const char* kUnservedClsid = "{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}";
  struct Case {
    const char* name;
    void (*arrange)(const std::string& dir);
    std::string_view reason;
  };
  const Case cases[] = {
      {"unknown ProgID", [](const std::string&) {}, "KpDataServices.Data is not registered"},
      {"library missing",
       [](const std::string& dir) {
         test::registerClassAs("KpDataServices.Data", kUnservedClsid, dir + "/libgone.so");
       },
       "libgone.so cannot be loaded"},
      {"not a library",
       [](const std::string& dir) {
         // The temporary stream is destroyed at the end of the statement, so the file is complete
         // before anything tries to load it.
         std::ofstream(dir + "/libjunk.so") << "not a library";
         test::registerClassAs("KpDataServices.Data", kUnservedClsid, dir + "/libjunk.so");
       },
       "libjunk.so cannot be loaded"},
      {"no entry point",
       [](const std::string&) {
         test::registerClassAs("KpDataServices.Data", kUnservedClsid, KP_NO_ENTRY_POINT_LIBRARY);
       },
       "exports no DllGetClassObject"},
      {"class not served",
       [](const std::string&) {
         test::registerClassAs("KpDataServices.Data", kUnservedClsid, test::dataServicesLibrary());
       },
       "does not serve the class {3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}"},
      {"corrupt store",
       [](const std::string&) { std::ofstream(host::registryPath()) << "[progid\n"; },
       "is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new guard for each case keeps one case's registration from reaching the next.
    const test::ScopedRegistry registry;
    c.arrange(test::tempDir());
    try {
      (void)createObject(test::kDataProgId);
      ADD_FAILURE() << "created an object";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kCannotCreateObject);
      EXPECT_EQ(e.source(), u"KpPoolManager");
      const std::string what = e.what();
      // With a start position of 0, rfind can match only at the front, so this is a prefix test.
      EXPECT_EQ(what.rfind("Cannot create object: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(Creation, AFailingConstructorIsTheCannotCreateError) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const test::ScopedDataSource source;
  // The peer opens its source while it is being created, so loading succeeds and the constructor
  // fails.
  setenv("KP_DATA_SOURCE", test::tempDir().c_str(), 1);  // a folder is no database
  try {
    (void)createObject(test::kDataProgId);
    ADD_FAILURE() << "created an object";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kCannotCreateObject);
    EXPECT_NE(std::string(e.what()).find("Cannot open the data source"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace kp::platform
