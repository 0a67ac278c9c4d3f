// The registration store: records survive a save and a load, a missing file is an
// empty store, a corrupt one is refused with the file and the problem named, and
// the entry points write and remove exactly their library's records.
#include "platform/host/registry.h"
#include "platform/host/server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "data.h"
#include "security/crafted.h"
#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::platform::host {
namespace {

// This id is in canonical form: braces, hyphens and upper-case hex digits. Several tests write it
// in lower case and expect this spelling back, so putting a lower-case letter here would break
// their comparisons.
constexpr const char* kClsid = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

// Puts raw text on disk without going through Registry::save, so that a test can lay down a store
// that save would never produce. Binary mode keeps the bytes as given, and the temporary stream is
// closed at the end of the statement, so a load right after it sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Registry, RecordsSurviveSaveAndLoad) {
  // The folder "nested" is not made here, so save has to create the missing parent folder itself.
  const std::string path = test::tempDir() + "/nested/registry.toml";
  Registry r;
  // Two values change on the way. The id goes in with lower-case letters and is found below under
  // the upper-case kClsid, and the blank threading model reads back as "Apartment".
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
  EXPECT_EQ(c->threadingModel, "Apartment");
  EXPECT_EQ(c->description, "a thing");
  EXPECT_EQ(back.typeLibs().at("{11111111-2222-3333-4444-555555555555}").version, "1.0");
  EXPECT_EQ(back.interfaces().at("{66666666-7777-8888-9999-000000000000}").name, "_Thing");

  Registry removed = back;
  removed.removeClass(kClsid);
  // No interface is removed by name. The one put above refers to this type library by id, and the
  // reload below expects no interfaces, so removing a type library must take its interfaces with
  // it.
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

// The system registration matches ProgIDs without regard to letter case, so the
// store does too: any spelling finds the class, and registering under another
// spelling replaces the record instead of adding a second one.
TEST(Registry, ProgIdsMatchWithoutRegardToCase) {
  const std::string path = test::tempDir() + "/registry.toml";
  Registry r;
  r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "a thing", ""});
  r.save(path);
  const Registry back = Registry::load(path);
  for (const char* spelling : {"Some.Thing", "some.thing", "SOME.THING", "sOME.tHING"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(back.classIdOf(spelling), std::optional<std::string>(kClsid));
  }
  // One letter short and one letter long: ignoring case must not loosen the match into a prefix
  // match.
  EXPECT_FALSE(back.classIdOf("Some.Thin"));
  EXPECT_FALSE(back.classIdOf("Some.Things"));

  Registry again = back;
  // The same ProgID in capitals, now with another class id. The ProgID must move to the new class,
  // so there is still one entry and the old spelling leads to the new id.
  again.putClass("{11111111-2222-3333-4444-555555555555}",
                 ClassRecord{"SOME.THING", "/opt/lib/libother.so", "", "", ""});
  EXPECT_EQ(again.progIds().size(), 1u);
  EXPECT_EQ(again.classIdOf("Some.Thing"),
            std::optional<std::string>("{11111111-2222-3333-4444-555555555555}"));
}

TEST(Registry, MissingFileIsAnEmptyStore) {
  // Nobody creates this file. Load must answer with an empty store instead of throwing, because
  // the first registration on a machine starts from exactly this state.
  const Registry r = Registry::load(test::tempDir() + "/absent.toml");
  EXPECT_TRUE(r.classes().empty());
  EXPECT_TRUE(r.progIds().empty());
}

TEST(Registry, CorruptFileIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // These faults concern the file as a whole, so load throws and gives no store back. A fault
  // inside a single record is handled differently: that record is set aside and the load succeeds,
  // as the tests further down check.
  const Case cases[] = {
      {"format not a number", "format = \"one\"\n", "unknown format"},
      {"section not a table", "class = 3\n", "is not a table"},
      {"unknown format", "format = 2\n", "unknown format"},
      // toml++ recurses once per key part: this would overflow the parser's stack.
      {"deeply nested key",
       "format = 1\n" +
           [] {
             // 50000 parts of two characters make a key of 100000 bytes. That is far below the
             // size cap of 1048576, so the refusal has to come from the depth check and not from
             // the size check.
             std::string keys;
             for (int i = 0; i < 50000; ++i) keys += "a.";
             return keys;
           }() +
           "b = 1\n",
       "nested more than 8 levels deep"},
      {"deeply nested array", "x = " + std::string(20000, '[') + std::string(20000, ']') + "\n",
       "nested more than 8 levels deep"},
      {"larger than the cap", "# " + std::string(kMaxStoreBytes, 'x') + "\n",
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::tempDir() + "/registry.toml";
    writeFile(path, c.text);
    try {
      (void)Registry::load(path);
      // Reached only when load did not throw. ADD_FAILURE records the failure and lets the loop go
      // on to the next case.
      ADD_FAILURE() << "loaded a corrupt store";
    } catch (const RegistryError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path + " is corrupt"), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

// One malformed record is set aside with its reason; every other record serves,
// and saving writes the malformed one back for a person to correct.
TEST(Registry, MalformedRecordIsSkippedAndKept) {
  constexpr const char* kGoodClass =
      "[class.\"{11111111-2222-3333-4444-555555555555}\"]\nserver = \"/opt/lib/libgood.so\"\n";
  constexpr const char* kGoodProgId =
      "\"Good.Thing\" = \"{11111111-2222-3333-4444-555555555555}\"\n";
  struct Case {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* reason;
  };
  // The key expected in each case is the text as the file spells it, even where it is no GUID at
  // all ("{nope}", "x", "y"), so that a person can find the record to correct.
  const Case cases[] = {
      {"class id not a GUID", "[class.\"{nope}\"]\nserver = \"/x.so\"\n", "class", "{nope}",
       "is not a GUID"},
      {"server missing",
       "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nthreading = \"Both\"\n", "class",
       kClsid, "has no server"},
      {"server relative", "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nserver = \"x.so\"\n",
       "class", kClsid, "not an absolute path"},
      {"field not text",
       "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nserver = \"/x.so\"\n"
       "threading = 2\n",
       "class", kClsid, "threading is not a string"},
      {"class not a table", "[class]\n\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\" = 1\n", "class",
       kClsid, "is not a table"},
      {"progid not text", "\"A.B\" = 3\n", "progid", "A.B", "is not a string"},
      {"progid's class not a GUID", "\"A.B\" = \"nope\"\n", "progid", "A.B", "is not a GUID"},
      {"typelib id not a GUID", "[typelib.x]\nversion = \"1.0\"\n", "typelib", "x",
       "is not a GUID"},
      {"interface id not a GUID", "[interface.y]\nname = \"_Y\"\n", "interface", "y",
       "is not a GUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::tempDir() + "/registry.toml";
    // A bad ProgID sits among good ones; other bad records beside the good ones.
    const bool progId = std::string_view(c.section) == "progid";
    // A bad ProgID has to follow the good one under the same [progid] header, since TOML does not
    // allow that table to be opened twice. The other bad records bring their own header and so go
    // between the good class and [progid]. The file has no format line, and load takes it all the
    // same.
    writeFile(path, std::string(kGoodClass) + (progId ? "" : c.text) + "[progid]\n" + kGoodProgId +
                        (progId ? c.text : ""));
    // The first round reads the text written by hand and then saves it; the second round reads
    // what save wrote. The same single record must be reported both times, which shows that save
    // kept the malformed record instead of dropping it.
    for (const bool saved : {false, true}) {
      SCOPED_TRACE(saved ? "after a save" : "as written");
      const Registry r = Registry::load(path);
      ASSERT_EQ(r.skipped().size(), 1u);
      EXPECT_EQ(r.skipped()[0].section, c.section);
      EXPECT_EQ(r.skipped()[0].key, c.key);
      EXPECT_NE(r.skipped()[0].why.find(c.reason), std::string::npos) << r.skipped()[0].why;
      const ClassRecord* good = r.findClass("{11111111-2222-3333-4444-555555555555}");
      ASSERT_NE(good, nullptr);
      EXPECT_EQ(good->server, "/opt/lib/libgood.so");
      EXPECT_EQ(r.classIdOf("Good.Thing"),
                std::optional<std::string>("{11111111-2222-3333-4444-555555555555}"));
      r.save(path);
    }
  }
}

// A record that does not parse as TOML is one record lost, not the store: it is
// skipped with its line, every other record serves, and a write keeps its text
// exactly as it stands. So does a record that repeats an id in other letter case.
TEST(Registry, ARecordThatDoesNotParseIsSkippedAndKeptAsItStands) {
  constexpr const char* kGood =
      "format = 1\n\n[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\n"
      "server = \"/opt/lib/libgood.so\"\n\n[progid]\n"
      "\"Good.Thing\" = \"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"\n";
  struct Case {
    const char* name;
    std::string bad;  // put between the good class and the good ProgID, or after them
    const char* section;
    const char* key;
    const char* reason;
    std::size_t line;  // the line the reason names while the text stands as written; 0: none
  };
  constexpr const char* kBadId = "{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}";
  const Case cases[] = {
      {"unterminated string",
       "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"]\nserver = \"/opt/lib/libbad.so\n"
       "threading = \"Both\"\n",
       "class", kBadId, "is not valid TOML", 7},
      {"unterminated array",
       "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"]\nserver = [\"/opt/lib/libbad.so\",\n",
       "class", kBadId, "is not valid TOML", 0},
      {"invalid UTF-8 in a ProgID", "\"Bad.\xff\" = \"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"\n",
       "progid", "Bad.\xff", "is not valid TOML", 8},
      {"unterminated ProgID", "\"Bad.Thing = \"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"\n",
       "progid", "Bad.Thing", "is not valid TOML", 8},
      {"a key given twice",
       "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"]\nserver = \"/a.so\"\n"
       "server = \"/b.so\"\n",
       "class", kBadId, "is not valid TOML", 8},
      {"a header that does not parse",
       "[class.\"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}]\nserver = \"/opt/lib/libbad.so\"\n",
       "class", "", "is not valid TOML", 6},
      {"a table header repeated",
       "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nserver = \"/opt/lib/libother.so\"\n",
       "class", kClsid, "is given twice", 0},
      {"a class id repeated in other letter case",
       "[class.\"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\"]\nserver = \"/opt/lib/libother.so\"\n",
       "class", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", "is given twice", 0},
      {"a ProgID repeated in other letter case",
       "\"good.thing\" = \"{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}\"\n", "progid", "good.thing",
       "is given twice", 0},
  };
  constexpr const char* kOther = "{22222222-3333-4444-5555-666666666666}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::tempDir() + "/registry.toml";
    const bool progId = std::string_view(c.section) == "progid";
    // The search finds the newline just before [progid], and the + 1 steps past it, so the bad
    // text goes in at the start of the [progid] line. With the bad text in front of it, [progid]
    // must still be recognised as a new table, even after a string or an array that was never
    // closed.
    writeFile(path, progId ? kGood + c.bad
                           : std::string(kGood).insert(std::string(kGood).find("\n[progid]") + 1,
                                                       c.bad + "\n"));
    for (const bool written : {false, true}) {
      SCOPED_TRACE(written ? "after a register" : "as it stood");
      const Registry r = Registry::load(path);
      EXPECT_EQ(r.classIdOf("Good.Thing"), std::optional<std::string>(kClsid));
      ASSERT_NE(r.findClass(kClsid), nullptr);
      // For the repeated ids this also settles which record wins: the first one serves, so the
      // server is libgood.so and not the libother.so of the repeat.
      EXPECT_EQ(r.findClass(kClsid)->server, "/opt/lib/libgood.so");
      ASSERT_EQ(r.skipped().size(), 1u);
      EXPECT_EQ(r.skipped()[0].section, c.section);
      EXPECT_EQ(r.skipped()[0].key, c.key);
      EXPECT_NE(r.skipped()[0].why.find(c.reason), std::string::npos) << r.skipped()[0].why;
      // The line is checked in the first round only, because the update at the end of that round
      // rewrites the store and may move the bad record to another line.
      if (c.line != 0 && !written) {
        EXPECT_EQ(r.skipped()[0].why.rfind("line " + std::to_string(c.line) + " ", 0), 0u)
            << r.skipped()[0].why;
      }
      // Other.Thing is put by the update at the end of the loop, so it must be absent in the first
      // round and present in the second. This proves that the second round really looks at a
      // rewritten file.
      EXPECT_EQ(r.classIdOf("Other.Thing").has_value(), written);
      std::ifstream in(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      // The bad text is looked for as one unbroken run of bytes, line ends and invalid UTF-8
      // included, so reformatting or escaping it on a write would fail here.
      EXPECT_NE(text.find(c.bad), std::string::npos) << text;
      // A register reads and writes the store; the bad record's text goes along.
      Registry::update(path, [&](Registry& store) {
        store.putClass(kOther, ClassRecord{"Other.Thing", "/opt/lib/libother.so", "", "", ""});
      });
    }
  }
}

// Tables and keys a store may hold that this code does not know stay as they are.
TEST(Registry, UnknownTablesAndKeysAreKept) {
  const test::ScopedRegistry scoped;
  const std::string note = "note = \"kept\"  # a key of the top\n";
  const std::string extra = "[extra]\nsetting = 1\n# and a comment\n";
  // A table below the class id that is registered further down, while the class itself has no
  // record yet. Registering has to add the record and leave this sub-table alone.
  const std::string detail =
      "[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\".detail]\nx = [1, 2]\n";
  const std::string tables = "[[later]]\nname = \"a\"\n";
  writeFile(scoped.path(), "format = 1\nkind = \"kppool registration store\"\n" + note + "\n" +
                               extra + "\n" + detail + "\n" + tables);
  // The first call adds a record to a store without one, the second replaces a record that is
  // already there. The unknown text has to survive both kinds of write.
  for (int i = 0; i < 2; ++i) {
    registerClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
  }
  std::ifstream in(scoped.path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  for (const std::string& kept : {note, extra, detail, tables}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\nnot in\n" << text;
  }
  const Registry r = Registry::load(scoped.path());
  EXPECT_EQ(r.classIdOf("Some.Thing"), std::optional<std::string>(kClsid));
  // Unknown tables are kept but are not malformed records, so they must not be reported as
  // skipped.
  EXPECT_TRUE(r.skipped().empty());
}

TEST(Registry, ARecordPutUnderASkippedIdReplacesIt) {
  // The skipped ProgID as the new record spells it, and in other letter case.
  for (const char* spelling : {"Some.Thing", "some.thing"}) {
    SCOPED_TRACE(spelling);
    const std::string path = test::tempDir() + "/registry.toml";
    // Both records are bad for different reasons: the class has a relative server path and the
    // ProgID is a number. That gives the two skipped entries expected below.
    writeFile(path,
              "[class.\"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\"]\nserver = \"x.so\"\n"
              "[progid]\n\"" +
                  std::string(spelling) + "\" = 3\n");
    Registry r = Registry::load(path);
    ASSERT_EQ(r.skipped().size(), 2u);
    // This one call must clear both entries. The class is matched although the file spells its id
    // in lower case, and the ProgID is matched in either spelling.
    r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
    EXPECT_TRUE(r.skipped().empty());
    r.save(path);
    // Loading again shows that the old text is gone from the file too. Had save written it back
    // next to the new record, it would be reported again here.
    const Registry back = Registry::load(path);
    EXPECT_TRUE(back.skipped().empty());
    EXPECT_EQ(back.classIdOf("Some.Thing"), std::optional<std::string>(kClsid));
  }
}

// Gives the file's bytes unchanged, so that a comparison shows any rewrite. A file that cannot be
// opened reads as an empty string, not as an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A store carries its mark: a file that is not one (the settings, named by
// mistake) is never rewritten, nor is any file's mode widened. A store of an
// earlier release has no mark and is known by its tables; it gets the mark.
TEST(Registry, OnlyAStoreIsRewrittenAndItsModeIsKept) {
  const test::ScopedRegistry scoped;
  const auto registerOne = [] {
    registerClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing.so", "", "", ""});
  };
  namespace fs = std::filesystem;
  // Keeps the nine read, write and execute bits and leaves out set-uid, set-gid and sticky. It
  // asks the file system afresh on each call.
  const auto modeOf = [&] { return fs::status(scoped.path()).permissions() & fs::perms::all; };
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: rewritten
  };
  // The mark decides first: a marked store may hold the unknown table [later], while an unmarked
  // file with a foreign table or key is refused. Without a mark, a file passes when it holds
  // nothing foreign, which is why an empty file, a file of comments and an old store with a broken
  // record are all rewritten.
  const Case cases[] = {
      {"the settings file", test::tomlOf(test::craftedSettings()),
       "is not a registration store: it has no line kind = \"kppool registration store\", and "
       "line 5 holds the table [text_cipher], which a store does not"},
      {"a key a store does not hold", "format = 1\nkey_first = \"00\"\n", "the key key_first"},
      {"text that is no TOML", "root:x:0:0:root:/root:/bin/bash\n", "line 1, which"},
      {"a store of an earlier release",
       "# KpPoolManager host registration store; written by the components' DllRegisterServer.\n"
       "format = 1\n\n[class.'{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}']\nprogid = 'Some.Thing'\n"
       "server = '/opt/lib/libthing.so'\nthreading = 'Apartment'\n\n[progid]\n"
       "'Some.Thing' = '{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}'\n",
       nullptr},
      {"an earlier store with a broken record",
       "format = 1\n\n[class.\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\"]\nserver = \"/x.so\n",
       nullptr},
      {"an empty file", "", nullptr},
      {"comments only", "# nothing yet\n\n", nullptr},
      {"a marked store with a table of a later release",
       "format = 1\nkind = \"kppool registration store\"\n\n[later]\nx = 1\n", nullptr},
  };
  for (const Case& c : cases) {
    // The modes are 0600 and 0640, and neither is the 0644 that a new store gets at the end of
    // this test. A rewrite that gave the file the mode of a new store would therefore show in both
    // rounds. The trace prints them in decimal, as 384 and 416.
    for (const fs::perms mode :
         {fs::perms::owner_read | fs::perms::owner_write,
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(static_cast<int>(mode)));
      writeFile(scoped.path(), c.text);
      // Set after the write, because the mode of a freshly created file depends on the umask, and
      // one left from the round before still has that round's mode.
      fs::permissions(scoped.path(), mode);
      if (c.refusal != nullptr) {
        try {
          registerOne();
          ADD_FAILURE() << "rewrote a file that is not a store";
        } catch (const RegistryError& e) {
          EXPECT_NE(std::string(e.what()).find(scoped.path() + " is not a registration store"),
                    std::string::npos)
              << e.what();
          EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        // A refusal must come before anything is written, so the file is compared byte for byte.
        EXPECT_EQ(slurp(scoped.path()), c.text);
      } else {
        registerOne();
        // The newlines on both sides make sure that the mark stands on a line of its own. The
        // cases that had no mark must have gained one.
        EXPECT_NE(slurp(scoped.path()).find("\nkind = \"kppool registration store\"\n"),
                  std::string::npos);
        EXPECT_EQ(Registry::load(scoped.path()).classIdOf("Some.Thing"),
                  std::optional<std::string>(kClsid));
      }
      EXPECT_EQ(modeOf(), mode);
    }
  }
  // A new store is readable by all, as any registration.
  fs::remove(scoped.path());
  registerOne();
  EXPECT_EQ(modeOf(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
}

TEST(Registry, GuidsAreCheckedAndCanonical) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // The refused texts each break one rule: no braces, a letter that is no hex digit, an underscore
  // in place of a hyphen, a byte beyond ASCII in place of a digit. The entry ending in 4E differs
  // from kClsid in its last digit only, so it must be accepted and still count as another id.
  const Case cases[] = {
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", kClsid},
      {kClsid, kClsid},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", nullptr},
      {"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G}", nullptr},
      {"{0A1B2C3D_4E5F-4A6B-8C7D-9E0F1A2B3C4D}", nullptr},
      {"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4\xB2}", nullptr},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e}", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E}"},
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
    // Comparing in place agrees with comparing canonical forms, for every pair.
    for (const Case& other : cases) {
      SCOPED_TRACE(other.text);
      // The leading g matters: two refused texts both give an empty optional, and those would
      // compare equal. A text that is no GUID must not be the same as anything, not even itself.
      // Of the 64 pairs, five are equal: the first two entries in all four combinations, and the
      // 4E entry with itself.
      EXPECT_EQ(sameGuid(c.text, other.text), g && g == canonicalGuid(other.text));
    }
  }
}

TEST(Registry, EntryPointsWriteAndRemoveTheirRecords) {
  const test::ScopedRegistry scoped;
  ASSERT_EQ(test::registerLibrary(test::dataServicesLibrary()), kOk);
  const Registry r = Registry::load(scoped.path());
  ASSERT_EQ(r.classIdOf("KpDataServices.Data"), std::optional<std::string>(peers::Data::kClsid));
  const ClassRecord* c = r.findClass(peers::Data::kClsid);
  ASSERT_NE(c, nullptr);
  // The record holds the library's path with links resolved, so the expected value is made
  // canonical as well; comparing with the path as given could fail when a folder on the way is a
  // link.
  EXPECT_EQ(c->server, std::filesystem::canonical(test::dataServicesLibrary()).string());
  EXPECT_EQ(c->threadingModel, "Apartment");

  // Another library's records stay when this one unregisters.
  test::registerClassAs("Other.Thing", kClsid, "/opt/lib/libother.so");
  ASSERT_EQ(test::unregisterLibrary(test::dataServicesLibrary()), kOk);
  const Registry after = Registry::load(scoped.path());
  EXPECT_FALSE(after.classIdOf("KpDataServices.Data"));
  EXPECT_EQ(after.findClass(peers::Data::kClsid), nullptr);
  EXPECT_EQ(after.classIdOf("Other.Thing"), std::optional<std::string>(kClsid));
}

// A writer never writes what its readers refuse: a store that would pass the
// read limit is not written, and one of bytes that are not UTF-8 is not made.
TEST(Registry, AWriteItsReadersWouldRefuseIsNotMade) {
  const test::ScopedRegistry scoped;
  ASSERT_EQ(test::registerLibrary(test::dataServicesLibrary()), kOk);
  {
    // The inner block closes this stream before the store is read again; without it, part of the
    // filler could still sit in the buffer.
    std::ofstream out(scoped.path(), std::ios::app | std::ios::binary);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(scoped.path()));
    // Fills the store to just under the limit. The text around the x's takes 17 bytes and 64 are
    // held back, so the file ends 47 bytes short of kMaxStoreBytes: still readable, but with no
    // room for another class record.
    out << "\n[filler]\nx = \"" << std::string(kMaxStoreBytes - size - 64, 'x') << "\"\n";
  }
  // Despite its name, this reads the store as it is at the moment of the call. The first result is
  // kept in text, and the later calls are compared with it.
  const auto before = [&] {
    std::ifstream in(scoped.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string text = before();
  ASSERT_LE(text.size(), kMaxStoreBytes);
  // Shows that the full store is still accepted, so the error below comes from the attempted write
  // and not from reading the store.
  ASSERT_NO_THROW((void)Registry::load(scoped.path()));
  try {
    Registry::update(scoped.path(), [](Registry& r) {
      r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/libthing-with-a-long-name.so",
                                     "Apartment", std::string(200, 'd'), ""});
    });
    ADD_FAILURE() << "wrote a store past the read limit";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.systemError(), EFBIG);
    EXPECT_NE(std::string(e.what()).find("would be larger than 1048576 bytes, which no reader "
                                         "takes; it is left as it was"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(before(), text);
  // Through the entry point, the answer carries the reason.
  EXPECT_EQ(test::registerLibrary(test::faultPeersLibrary()), systemFailure(EFBIG));
  EXPECT_EQ(before(), text);

  Registry r;
  try {
    // The byte 0xFF never occurs in UTF-8. putClass itself has to refuse it, before any save, and
    // must leave the registry without a half-made record, since r is used again below.
    r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/lib\xff.so", "", "", ""});
    ADD_FAILURE() << "took a path that is not UTF-8";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.systemError(), EILSEQ);
  }
  EXPECT_EQ(r.findClass(kClsid), nullptr);
  // A path beyond ASCII that is UTF-8 reads back as the same bytes.
  const std::string path = test::tempDir() + "/registry.toml";
  r.putClass(kClsid, ClassRecord{"Some.Thing", "/opt/lib/Z\xc3\xbcrich.so", "", "", ""});
  r.save(path);
  EXPECT_EQ(Registry::load(path).findClass(kClsid)->server, "/opt/lib/Z\xc3\xbcrich.so");
}

TEST(Registry, RegisterServerReportsAStoreItCannotRead) {
  const test::ScopedRegistry scoped;
  writeFile(scoped.path(), "format = 2\n");
  // Here the failure lies in the store's content and not in a system call, so the entry point
  // answers with the general registration code, unlike the EFBIG answer in the test above.
  EXPECT_EQ(test::registerLibrary(test::dataServicesLibrary()), kRegistrationFailed);
  // Too deep for the parser: refused, not a crash.
  std::string deep = "format = 1\n";
  for (int i = 0; i < 50000; ++i) deep += "a.";
  // The same 50000-part key as in the corrupt file test, now reached through a library's entry
  // point. A stack overflow here would end the whole test process, not just fail this test.
  writeFile(scoped.path(), deep + "b = 1\n");
  EXPECT_EQ(test::registerLibrary(test::dataServicesLibrary()), kRegistrationFailed);
}

}  // namespace
}  // namespace kp::platform::host
