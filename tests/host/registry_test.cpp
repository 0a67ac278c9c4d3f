// The registration store: records survive a save and a load, a missing file is an
// empty store, a corrupt one is refused with the file and the problem named, and
// the entry points write and remove exactly their library's records.
#include "platform/host/registry.h"
#include "platform/host/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data.h"
#include "support/fixtures.h"
#include "support/registry_fixture.h"

namespace kp::platform::host {
namespace {

// The tests put Registry through its file: records are built in memory, saved, loaded again and
// compared, or a broken text is written by hand and load must refuse it. Others check the rules
// beneath it, which are the one accepted spelling of a GUID and the order of environment variables
// that gives the store's path. The last two run a real library's registration entry points against
// a scoped store and read the result back from disk. The upper-case id here is the canonical form
// that lookups are expected to use.
constexpr const char* kClsid = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

// Binary mode keeps line ends as given, and the temporary stream closes at the end of the
// statement, so a load that follows sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Registry, RecordsSurviveSaveAndLoad) {
  // Nothing here creates the nested folder, so save has to make it.
  const std::string path = test::tempDir() + "/nested/registry.toml";
  Registry r;
  // The id goes in with lower-case digits and is found below under the upper-case kClsid, so ids
  // are made canonical on the way.
  r.putClass("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
             ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "a thing", ""});
  r.putTypeLib("{11111111-2222-3333-4444-555555555555}", {"1.0", "Things", "/opt/lib/libthing.so"});
  r.putInterface("{66666666-7777-8888-9999-000000000000}",
                 {"_Thing", "{11111111-2222-3333-4444-555555555555}"});
  r.save(path);

  const Registry back = Registry::load(path);
  ASSERT_EQ(back.classIdOf("Some.Thing"), std::optional<std::string>(kClsid));
  const ClassRecord* c = back.findClass(kClsid);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->server, "/opt/lib/libthing.so");
  // The record was put in with an empty threading model, and it reads back as Apartment.
  EXPECT_EQ(c->threadingModel, "Apartment");
  EXPECT_EQ(c->description, "a thing");
  EXPECT_EQ(back.typeLibs().at("{11111111-2222-3333-4444-555555555555}").version, "1.0");
  EXPECT_EQ(back.interfaces().at("{66666666-7777-8888-9999-000000000000}").name, "_Thing");

  Registry removed = back;
  // Removing the class also drops its ProgID, which the lookup after the reload confirms.
  removed.removeClass(kClsid);
  // The interface record names this type library and goes with it; no call removes the interface
  // itself.
  removed.removeTypeLib("{11111111-2222-3333-4444-555555555555}");
  removed.save(path);
  const Registry empty = Registry::load(path);
  EXPECT_FALSE(empty.classIdOf("Some.Thing"));
  EXPECT_TRUE(empty.classes().empty());
  EXPECT_TRUE(empty.interfaces().empty());
  // Only the store itself remains: the temporary file went with the rename.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(Registry, MissingFileIsAnEmptyStore) {
  const Registry r = Registry::load(test::tempDir() + "/absent.toml");
  EXPECT_TRUE(r.classes().empty());
  EXPECT_TRUE(r.progIds().empty());
}

TEST(Registry, CorruptFileIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  };
  // The first text fails in the TOML parser, so its reason is a line position. The others parse,
  // and each breaks one rule of the store's own layout.
  const Case cases[] = {
      {"not toml", "[class\nserver = 1", "line "},
      {"class id not a GUID", "[class.\"{nope}\"]\nserver = \"/x.so\"\n", "is not a GUID"},
      {"server missing", "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\n", "has no server"},
      {"server relative", "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nserver = \"x.so\"\n",
       "not an absolute path"},
      {"progid not text", "[progid]\n\"A.B\" = 3\n", "is not a string"},
      {"section not a table", "class = 3\n", "is not a table"},
      {"unknown format", "format = 2\n", "unknown format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::tempDir() + "/registry.toml";
    writeFile(path, c.text);
    try {
      (void)Registry::load(path);
      ADD_FAILURE() << "loaded a corrupt store";
    } catch (const RegistryError& e) {
      const std::string what = e.what();
      // The message has to name the file as well as the problem.
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(Registry, GuidsAreCheckedAndCanonical) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // Lower-case digits are raised to upper case and a canonical id passes unchanged. Missing
  // braces, the non-hex digit G, an underscore in place of a hyphen and an empty text are each
  // refused with no value.
  const Case cases[] = {
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", kClsid},
      {kClsid, kClsid},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", nullptr},
      {"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G}", nullptr},
      {"{0A1B2C3D_4E5F-4A6B-8C7D-9E0F1A2B3C4D}", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto g = canonicalGuid(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(g);
    } else {
      EXPECT_EQ(g, std::optional<std::string>(c.canonical));
    }
  }
}

TEST(Registry, PathComesFromTheEnvironment) {
  struct Case {
    const char* registry;  // nullptr: unset
    const char* xdg;
    const char* expected;
  };
  // KP_REGISTRY wins over XDG_CONFIG_HOME, which wins over HOME. In the last case both are set but
  // empty, and the path falls through to HOME, so empty counts as not given.
  const Case cases[] = {
      {"/srv/kp/registry.toml", "/xdg", "/srv/kp/registry.toml"},
      {nullptr, "/xdg", "/xdg/kppool/registry.toml"},
      {"", "", "/home/someone/.config/kppool/registry.toml"},
  };
  const test::ScopedRegistry keep;  // puts KP_REGISTRY back afterwards
  // The values are copied into strings because a later setenv may invalidate the pointer getenv
  // returned.
  const std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.registry != nullptr) {
      setenv("KP_REGISTRY", c.registry, 1);
    } else {
      unsetenv("KP_REGISTRY");
    }
    setenv("XDG_CONFIG_HOME", c.xdg, 1);
    // EXPECT lets the test run on to the restoring code below; an ASSERT would return early and
    // leave the changed environment to later tests.
    EXPECT_EQ(registryPath(), c.expected);
  }
  setenv("HOME", home.c_str(), 1);
  if (xdg.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  }
}

TEST(Registry, EntryPointsWriteAndRemoveTheirRecords) {
  const test::ScopedRegistry scoped;
  ASSERT_EQ(test::registerLibrary(test::dataServicesLibrary()), kOk);
  const Registry r = Registry::load(scoped.path());
  ASSERT_EQ(r.classIdOf("KpDataServices.Data"), std::optional<std::string>(peers::Data::kClsid));
  const ClassRecord* c = r.findClass(peers::Data::kClsid);
  ASSERT_NE(c, nullptr);
  // The stored server path is absolute with links resolved, so the expected path is made canonical
  // before the comparison.
  EXPECT_EQ(c->server, std::filesystem::canonical(test::dataServicesLibrary()).string());
  EXPECT_EQ(c->threadingModel, "Apartment");

  // Another library's records stay when this one unregisters.
  test::registerClassAs("Other.Thing", kClsid, "/opt/lib/libother.so");
  ASSERT_EQ(test::unregisterLibrary(test::dataServicesLibrary()), kOk);
  // The store is loaded again because r was read before these changes.
  const Registry after = Registry::load(scoped.path());
  EXPECT_FALSE(after.classIdOf("KpDataServices.Data"));
  EXPECT_EQ(after.findClass(peers::Data::kClsid), nullptr);
  EXPECT_EQ(after.classIdOf("Other.Thing"), std::optional<std::string>(kClsid));
}

TEST(Registry, RegisterServerReportsAStoreItCannotRead) {
  const test::ScopedRegistry scoped;
  // The section header is never closed, so the store cannot be parsed, and the entry point reports
  // that as a result code.
  writeFile(scoped.path(), "[class\n");
  EXPECT_EQ(test::registerLibrary(test::dataServicesLibrary()), kRegistrationFailed);
}

}  // namespace
}  // namespace kp::platform::host
