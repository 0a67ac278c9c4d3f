// Creation by ProgID: a registered class is made through its library's class
// factory; every way it can fail is the cannot-create error with a clear reason.
#include "platform/creation.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "data.h"
#include "platform/host/loader.h"
#include "platform/host/registry.h"
#include "platform/host/server.h"
#include "platform/latebound.h"
#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::platform {
namespace {

TEST(Creation, RegisteredProgIdGivesANewObjectEachTime) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const ObjectRef a = createObject(test::kDataProgId);
  // Any letter case names the class, as with the system registration.
  const ObjectRef b = createObject(u"kpdataservices.DATA");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(call(a, u"ClassName", CallKind::PropertyGet).toText(), u"KpDataServices.Data");
  EXPECT_TRUE(call(b, u"IsSecure", CallKind::PropertyGet).toBoolean());
}

TEST(Creation, FailuresAreTheCannotCreateErrorWithTheReason) {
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
      {"store of another format",
       [](const std::string&) { std::ofstream(host::registryPath()) << "format = 2\n"; },
       "is corrupt: unknown format"},
      {"store nested too deep",
       [](const std::string&) {
         std::ofstream out(host::registryPath());
         out << "format = 1\n";
         for (int i = 0; i < 50000; ++i) out << "a.";
         out << "b = 1\n";
       },
       "nested more than 8 levels deep"},
      {"store writable by others",
       [](const std::string&) {
         test::registerDataServices();
         std::filesystem::permissions(host::registryPath(), std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
       },
       "is writable by group or others"},
      {"library writable by group",
       [](const std::string& dir) {
         const std::string copy = dir + "/libshared.so";
         std::filesystem::copy_file(test::dataServicesLibrary(), copy);
         std::filesystem::permissions(copy, std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::add);
         test::registerClassAs("KpDataServices.Data", "{D0DF0FF8-4A18-4433-9953-D55E62BC701C}",
                               copy);
       },
       "libshared.so is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedRegistry registry;
    c.arrange(test::tempDir());
    try {
      (void)createObject(test::kDataProgId);
      ADD_FAILURE() << "created an object";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kCannotCreateObject);
      EXPECT_EQ(e.source(), u"KpPoolManager");
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("Cannot create object: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

// dlopen runs a library's constructors: a library that is not a component is
// refused from its symbol table, before any of its code runs.
TEST(Creation, ALibraryWithoutEntryPointsIsRefusedBeforeItsCodeRuns) {
  const test::ScopedRegistry registry;
  const std::string mark = test::tempDir() + "/constructor-ran";
  setenv("KP_LOAD_MARK", mark.c_str(), 1);
  test::registerClassAs("KpDataServices.Data", "{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}",
                        KP_NO_ENTRY_POINT_LIBRARY);
  try {
    (void)createObject(test::kDataProgId);
    ADD_FAILURE() << "created an object";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("exports no DllGetClassObject"), std::string::npos)
        << e.what();
  }
  // Registration loads the library the same way.
  EXPECT_THROW((void)host::loadLibrary(KP_NO_ENTRY_POINT_LIBRARY), Error);
  unsetenv("KP_LOAD_MARK");
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the library's constructor ran";
}

TEST(Creation, LibrariesAreCheckedWithoutLoadingThem) {
  const std::string dir = test::tempDir();
  std::ofstream(dir + "/text.so") << "not a library";
  {
    std::ifstream in(test::dataServicesLibrary(), std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir + "/truncated.so", std::ios::binary) << head;
  }
  std::ofstream(dir + "/empty.so").close();
  struct Case {
    std::string path;
    bool registration;   // DllRegisterServer and DllCanUnloadNow needed too
    const char* reason;  // nullptr: may be loaded
    const char* fix;
  };
  const Case cases[] = {
      {test::dataServicesLibrary(), true, nullptr, ""},
      {KP_NO_ENTRY_POINT_LIBRARY, false, "exports no DllGetClassObject", "not a component library"},
      {dir + "/text.so", false, "cannot be loaded (not an ELF file)", "rebuild"},
      {dir + "/empty.so", false, "cannot be loaded", "rebuild"},
      {dir + "/truncated.so", false, "cannot be loaded", "rebuild"},
      {dir + "/absent.so", false, "cannot be loaded", "kppool register"},
      {"/dev/zero", false, "/dev/zero is not a regular file", "the component library file itself"},
      {dir, false, " is not a regular file", "the component library file itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto refusal =
        c.registration
            ? host::libraryRefusal(c.path, {host::kGetClassObjectName, host::kRegisterServerName,
                                            host::kCanUnloadNowName})
            : host::libraryRefusal(c.path);
    if (c.reason == nullptr) {
      EXPECT_FALSE(refusal) << refusal->reason;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->reason.find(c.path), std::string::npos) << refusal->reason;
    EXPECT_NE(refusal->reason.find(c.reason), std::string::npos) << refusal->reason;
    EXPECT_NE(refusal->fix.find(c.fix), std::string::npos) << refusal->fix;
  }
}

// A malformed record is skipped: the other classes are still created.
TEST(Creation, AMalformedRecordBlocksNoOtherClass) {
  for (const char* bad : {
           "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"]\nserver = \"relative/lib.so\"\n",
           // Not even TOML: a string never closed, a byte that is not UTF-8.
           "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"]\nserver = \"/opt/lib/lib.so\n",
           "[progid]\n\"Other.\xc3\" = \"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"\n",
       }) {
    SCOPED_TRACE(bad);
    const test::ScopedRegistry registry;
    test::registerDataServices();
    std::ofstream(registry.path(), std::ios::app) << bad;
    ASSERT_EQ(host::Registry::load(registry.path()).skipped().size(), 1u);
    EXPECT_TRUE(createObject(test::kDataProgId));
  }
}

// A store that cannot be read is not parsed again while its file stays the same,
// as a good one is not: content changed behind an unchanged identity still fails.
TEST(Creation, AFailedReadOfTheStoreIsKeptWhileItsFileIsUnchanged) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  std::ostringstream content;
  content << std::ifstream(registry.path()).rdbuf();
  const std::string good = content.str();
  // The same size, and of a format this code does not read.
  std::string bad = good;
  bad.replace(bad.find("format = 1"), 10, "format = 2");
  const auto rewrite = [&](const std::string& text, long seconds) {
    std::ofstream(registry.path(), std::ios::binary | std::ios::trunc) << text;
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, registry.path().c_str(), times, 0), 0);
  };
  const auto fails = [] {
    try {
      (void)createObject(test::kDataProgId);
      return false;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
      return true;
    }
  };
  rewrite(bad, 1000000000);
  EXPECT_TRUE(fails());
  rewrite(good, 1000000000);
  EXPECT_TRUE(fails()) << "the store was parsed again though its file looks the same";
  rewrite(good, 1000000001);
  EXPECT_FALSE(fails());
}

TEST(Creation, AFailingConstructorIsTheCannotCreateError) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const test::ScopedDataSource source;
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

// Creation keeps what it read of the store, and what each ProgID resolved to,
// for kStoreRecheckInterval; this process's own writes end that at once.

std::string classNameOf(const ObjectRef& o) {
  return toUtf8(call(o, u"ClassName", CallKind::PropertyGet).toText());
}

// The class name of a new object of the ProgID, or the text of the error.
std::string createdOrWhy(TextView progId) {
  try {
    return classNameOf(createObject(progId));
  } catch (const Error& e) {
    return e.what();
  }
}

constexpr std::string_view kNotRegistered = "KpDataServices.Data is not registered";

// An edit by another process, or by a library's own copy of the registry code,
// tells this process nothing: it is seen when the bound has passed, or at once
// when creation is told.
TEST(CreationCache, AStoreChangedBehindItsBackIsSeenAfterTheBoundOrWhenTold) {
  struct Case {
    const char* name;
    void (*then)();
  };
  const Case cases[] = {
      {"the bound passes",
       [] {
         std::this_thread::sleep_for(host::kStoreRecheckInterval + std::chrono::milliseconds(100));
       }},
      {"creation is told", [] { host::storeChanged(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedRegistry registry;
    test::registerDataServices();
    ASSERT_EQ(createdOrWhy(test::kDataProgId), "KpDataServices.Data");
    std::ofstream(registry.path(), std::ios::trunc) << "format = 1\n";
    EXPECT_EQ(createdOrWhy(test::kDataProgId), "KpDataServices.Data")
        << "the store was read again within the bound";
    c.then();
    EXPECT_THAT(createdOrWhy(test::kDataProgId), ::testing::HasSubstr(kNotRegistered));
  }
}

// Whatever this process writes through its own registry code is seen at once.
TEST(CreationCache, ThisProcesssOwnWritesAreSeenAtOnce) {
  static constexpr std::string_view kGood =
      test::faults::faultClass(test::faults::Fault::Good).clsid;
  struct Case {
    const char* name;
    void (*write)();
    std::string_view expected;  // a class name, or the reason of the error
  };
  const Case cases[] = {
      {"registerClass re-points the ProgID",
       [] { test::registerFaultPeer(test::faults::Fault::NotSecured); }, "KpFaultPeers.NotSecured"},
      {"unregisterClass", [] { host::unregisterClass(kGood); }, kNotRegistered},
      {"the host's DllUnregisterServer",
       [] {
         static constexpr host::ServerClass kClasses[] = {
             {kGood, "KpDataServices.Data", "", nullptr}};
         ASSERT_EQ(host::unregisterServer(host::ServerDescription{kClasses, {}, {}, {}, {}}),
                   host::kOk);
       },
       kNotRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedRegistry registry;
    test::registerFaultPeer(test::faults::Fault::Good);
    ASSERT_EQ(createdOrWhy(test::kDataProgId), "KpFaultPeers.Good");
    c.write();
    EXPECT_THAT(createdOrWhy(test::kDataProgId), ::testing::HasSubstr(c.expected));
  }
}

// ProgIDs created in turn, under more than one spelling each: every creation
// gets the class its own ProgID names, whichever was resolved just before.
TEST(CreationCache, ProgIdsCreatedInTurnEachGetTheirOwnClass) {
  using test::faults::Fault;
  const test::ScopedRegistry registry;
  test::registerClassAs("KpTurns.First", test::faults::faultClass(Fault::Good).clsid,
                        test::faultPeersLibrary());
  test::registerClassAs("KpTurns.Second", test::faults::faultClass(Fault::NotSecured).clsid,
                        test::faultPeersLibrary());
  struct Turn {
    TextView progId;
    std::string_view className;
  };
  constexpr Turn kTurns[] = {
      {u"KpTurns.First", "KpFaultPeers.Good"},
      {u"KpTurns.Second", "KpFaultPeers.NotSecured"},
      {u"kpturns.first", "KpFaultPeers.Good"},
      {u"KpTurns.First", "KpFaultPeers.Good"},
      {u"KPTURNS.SECOND", "KpFaultPeers.NotSecured"},
      {u"KpTurns.Second", "KpFaultPeers.NotSecured"},
      {u"KpTurns.Firs", "KpTurns.Firs is not registered"},
      {u"KpTurns.First", "KpFaultPeers.Good"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Turn& t : kTurns) {
      SCOPED_TRACE(toUtf8(t.progId));
      EXPECT_THAT(createdOrWhy(t.progId), ::testing::HasSubstr(t.className));
    }
  }
}

// Creation keeps what a ProgID resolves to, never an object of its library: the
// library may unload as soon as the objects it made are gone, and loads again.
TEST(CreationCache, AKeptResolutionKeepsNoObjectOfItsLibraryAlive) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  ObjectRef peer = createObject(test::kDataProgId);
  const host::EntryPoints e = host::loadLibrary(test::dataServicesLibrary());
  EXPECT_EQ(e.canUnloadNow(), host::kFalse);
  peer.reset();
  EXPECT_EQ(e.canUnloadNow(), host::kOk);
  EXPECT_GE(host::freeUnusedLibraries(), 1);
  EXPECT_EQ(createdOrWhy(test::kDataProgId), "KpDataServices.Data");
}

// One thread's resolution serves every thread; each object is made by, and
// answers only, the thread that asked for it.
TEST(Threads, AResolutionKeptOnOneThreadServesAnother) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  const ObjectRef mine = createObject(test::kDataProgId);
  std::string theirsAnswered;
  int32_t mineRefused = 0;
  std::thread other([&] {
    const ObjectRef theirs = createObject(test::kDataProgId);
    theirsAnswered = classNameOf(theirs);
    try {
      (void)classNameOf(mine);
    } catch (const Error& e) {
      mineRefused = e.number();
    }
  });
  other.join();
  EXPECT_EQ(theirsAnswered, "KpDataServices.Data");
  EXPECT_EQ(mineRefused, errc::kWrongThread);
  EXPECT_EQ(classNameOf(mine), "KpDataServices.Data");
}

// Threads creating while the store is rewritten under them, each write making
// creation read it again and let go of what it kept: no creation may meet a
// resolution let go meanwhile. (The real peer: the fault peers' journal is for
// one thread.)
TEST(Threads, CreationsRaceWithRewritesOfTheStore) {
  const test::ScopedRegistry registry;
  test::registerDataServices();
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 4; ++t) {
    creators.emplace_back([&] {
      while (!done.load()) {
        if (createdOrWhy(test::kDataProgId) != "KpDataServices.Data") ++unexpected;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    test::registerClassAs("KpDataServices.Data", peers::Data::kClsid, test::dataServicesLibrary());
  }
  done = true;
  for (std::thread& t : creators) t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace kp::platform
