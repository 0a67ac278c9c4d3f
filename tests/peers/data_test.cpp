// The reference peer KpDataServices.Data, created by ProgID: locked until a client
// binds through the handshake, then a real SQLite data source whose state a second
// connection sees, driven by statements whose parameters are bound, never spliced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "data.h"
#include "platform/creation.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "support/host/fixtures.h"
#include "support/host/registry_fixture.h"

namespace kp::peers {
namespace {

using platform::CallKind;
using platform::Error;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;

// A second, independent connection to the peer's database file.
class Observer {
 public:
  explicit Observer(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
  }
  ~Observer() { sqlite3_close_v2(db_); }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // The rows of a one-column query, joined by '|'.
  std::string rows(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += '|';
      const auto* t = sqlite3_column_text(s, 0);
      out += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DataTest : public ::testing::Test {
 protected:
  ObjectRef bound() {
    ObjectRef peer = platform::createObject(test::kDataProgId);
    const auto client = platform::make<security::ComponentSecurity>();
    EXPECT_TRUE(client->bindComponent(peer, true));
    return peer;
  }
  static Variant get(const ObjectRef& o, std::u16string_view name) {
    return platform::call(o, name, CallKind::PropertyGet);
  }
  static Variant run(const ObjectRef& o, std::u16string_view name,
                     std::initializer_list<Variant> args) {
    return platform::call(o, name, CallKind::Method, args);
  }
  static int32_t errorOf(const std::function<void()>& f, Text* description = nullptr) {
    try {
      f();
    } catch (const Error& e) {
      if (description != nullptr) *description = e.description();
      return e.number();
    }
    return 0;
  }

  test::ScopedRegistry registry_;
  test::ScopedDataSource source_;

  void SetUp() override { test::registerDataServices(); }
};

TEST_F(DataTest, DataMembersAreLockedUntilBound) {
  const ObjectRef peer = platform::createObject(test::kDataProgId);
  const std::string other = test::tempDir() + "/other.sqlite";
  struct Case {
    std::u16string_view member;
    std::vector<Variant> args;
  };
  const Case cases[] = {
      {u"IsConnected", {}},
      {u"CloseSource", {}},
      {u"DataSource", {}},
      {u"OpenSource", {Variant::text(platform::fromUtf8(other))}},
      {u"Execute", {Variant::text(u"CREATE TABLE t(v)")}},
      {u"Query", {Variant::text(u"SELECT 1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.member));
    try {
      (void)platform::call(peer, c.member, CallKind::Method, c.args);
      ADD_FAILURE() << "a locked peer answered";
    } catch (const Error& e) {
      const Error expected = security::lockedError();
      EXPECT_EQ(e.number(), expected.number());
      EXPECT_EQ(e.source(), expected.source());
      EXPECT_EQ(e.description(), expected.description());
    }
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_TRUE(get(peer, u"IsSecure").toBoolean());
  EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
}

TEST_F(DataTest, BindsThroughTheHandshakeOnly) {
  const ObjectRef peer = platform::createObject(test::kDataProgId);
  // Anything but an object that answers the challenge leaves it locked.
  const Variant refused[] = {Variant::missing(), Variant::text(u"let me in"), Variant::fromLong(7),
                             Variant::object(platform::createObject(test::kDataProgId))};
  for (const Variant& v : refused) {
    run(peer, u"BindInit", {v});
    EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
  }
  const auto client = platform::make<security::ComponentSecurity>();
  EXPECT_TRUE(client->bindComponent(peer, false));
  EXPECT_TRUE(get(peer, u"IsBound").toBoolean());
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  // A failed handshake locks it again.
  run(peer, u"BindInit", {Variant::text(u"again")});
  EXPECT_NE(errorOf([&] { (void)get(peer, u"IsConnected"); }), 0);
}

TEST_F(DataTest, OpensItsSourceAtCreationAndClosesIt) {
  const ObjectRef peer = bound();
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_EQ(get(peer, u"DataSource").toText(), platform::fromUtf8(source_.path()));
  EXPECT_TRUE(std::filesystem::exists(source_.path()));

  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")}).toLong(), 0);
  EXPECT_EQ(
      run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES (?)"), Variant::text(u"one")})
          .toLong(),
      1);
  Observer observer(source_.path());
  EXPECT_EQ(observer.rows("SELECT v FROM t"), "one");

  run(peer, u"CloseSource", {});
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
  EXPECT_EQ(errorOf([&] { (void)run(peer, u"Query", {Variant::text(u"SELECT 1")}); }),
            Data::kNotConnectedError);
  run(peer, u"CloseSource", {});  // closing twice is harmless
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
}

TEST_F(DataTest, StartsNotConnectedWithoutADataSource) {
  unsetenv("KP_DATA_SOURCE");
  const ObjectRef peer = bound();
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
  const std::string path = test::tempDir() + "/opened.sqlite";
  run(peer, u"OpenSource", {Variant::text(platform::fromUtf8(path))});
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_TRUE(std::filesystem::exists(path));
  // Opening another source closes the first; statements go to the new one.
  const std::string second = test::tempDir() + "/second.sqlite";
  run(peer, u"OpenSource", {Variant::text(platform::fromUtf8(second))});
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE s(v)")});
  Observer first(path);
  Observer now(second);
  EXPECT_EQ(first.rows("SELECT count(*) FROM sqlite_master"), "0");
  EXPECT_EQ(now.rows("SELECT name FROM sqlite_master"), "s");
}

TEST_F(DataTest, OpenSourceTakesOnlyAFilePath) {
  const ObjectRef peer = bound();
  const std::string dir = test::tempDir();
  struct Case {
    std::string name;
    const char* says;
  };
  const Case cases[] = {
      {"", "No data source was named."},
      {"file:" + dir + "/uri.sqlite?mode=memory", "not a URI"},
      {"FILE:" + dir + "/uri.sqlite", "not a URI"},
      {dir, "Cannot open the data source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text description;
    EXPECT_EQ(
        errorOf([&] { run(peer, u"OpenSource", {Variant::text(platform::fromUtf8(c.name))}); },
                &description),
        Data::kDataSourceError);
    EXPECT_NE(platform::toUtf8(description).find(c.says), std::string::npos)
        << platform::toUtf8(description);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/uri.sqlite"));
  // Refused, the source in use stays open rather than being lost.
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_EQ(get(peer, u"DataSource").toText(), platform::fromUtf8(source_.path()));
}

TEST_F(DataTest, ParametersAreBoundNeverSpliced) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(k INTEGER, v)")});
  const Text attack = u"x'); DROP TABLE t; --";
  struct Case {
    const char* name;
    Variant value;
    std::string stored;
  };
  const Case cases[] = {
      {"injection attempt", Variant::text(attack), "x'); DROP TABLE t; --"},
      {"quote", Variant::text(u"O'Brien"), "O'Brien"},
      {"non-ASCII", Variant::text(u"gr\u00fc\u00dfe \u20ac"),
       "gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},
      {"Long", Variant::fromLong(-42), "-42"},
      {"Double", Variant::fromDouble(2.5), "2.5"},
      {"Boolean", Variant::boolean(true), "-1"},
      {"Null", Variant::null(), "NULL"},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++k;
    EXPECT_EQ(
        run(peer, u"Execute",
            {Variant::text(u"INSERT INTO t(k, v) VALUES (?, ?)"), Variant::fromLong(k), c.value})
            .toLong(),
        1);
    Observer observer(source_.path());
    EXPECT_EQ(observer.rows(("SELECT v FROM t WHERE k = " + std::to_string(k)).c_str()), c.stored);
  }
  EXPECT_EQ(
      run(peer, u"Query", {Variant::text(u"SELECT v FROM t WHERE k = ?"), Variant::fromLong(1)}),
      Variant::text(attack));
  EXPECT_EQ(run(peer, u"Execute",
                {Variant::text(u"UPDATE t SET v = ? WHERE k > ?"), Variant::text(u"z"),
                 Variant::fromLong(4)})
                .toLong(),
            3);
}

TEST_F(DataTest, QueryAnswersTheFirstColumnOfTheFirstRow) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")});
  struct Case {
    std::u16string_view sql;
    Variant expected;
  };
  const Case cases[] = {
      {u"SELECT v FROM t", Variant()},
      {u"SELECT 42, 'second column'", Variant::fromLong(42)},
      {u"SELECT 5000000000", Variant::fromDouble(5000000000.0)},
      {u"SELECT 0.25", Variant::fromDouble(0.25)},
      {u"SELECT 'text'", Variant::text(u"text")},
      {u"SELECT NULL", Variant::null()},
      {u"SELECT x'4142'", Variant::text(u"AB")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    EXPECT_EQ(run(peer, u"Query", {Variant::text(Text(c.sql))}), c.expected);
  }
}

TEST_F(DataTest, StatementErrorsAreRaisedWithAClearDescription) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")});
  struct Case {
    std::vector<Variant> args;
    int32_t number;
    const char* says;
  };
  const Case cases[] = {
      {{Variant::text(u"SELEC 1")}, Data::kDataSourceError, "syntax error"},
      {{Variant::text(u"INSERT INTO nowhere VALUES (1)")}, Data::kDataSourceError, "no such table"},
      {{Variant::text(u"INSERT INTO t VALUES (1); DROP TABLE t")},
       Data::kDataSourceError,
       "Only one SQL statement"},
      {{Variant::text(u"INSERT INTO t VALUES (?)")}, Data::kDataSourceError, "takes 1 parameters"},
      {{Variant::text(u"INSERT INTO t VALUES (1)"), Variant::fromLong(1)},
       Data::kDataSourceError,
       "but 1 were given"},
      {{Variant::text(u"   ")}, Data::kDataSourceError, "empty"},
      {{Variant::text(u"INSERT INTO t VALUES (?)"), Variant::object(peer)},
       platform::errc::kTypeMismatch,
       "Type mismatch"},
      {{}, platform::errc::kWrongArgumentCount, "Wrong number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      (void)platform::call(peer, u"Execute", CallKind::Method, c.args);
      ADD_FAILURE() << "the statement ran";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      if (c.number == Data::kDataSourceError) {
        EXPECT_EQ(e.source(), u"KpDataServices.Data");
      }
    }
  }
  Observer observer(source_.path());
  EXPECT_EQ(observer.rows("SELECT count(*) FROM t"), "0") << "nothing of a refused call ran";
}

// The peer serves its one data source: no statement may open, write or copy to
// another file, whatever form the file's name takes.
TEST_F(DataTest, StatementsCannotReachOtherFiles) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")});
  run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES ('kept')")});
  const std::string dir = test::tempDir();
  struct Case {
    const char* name;
    std::u16string_view member;
    std::string sql;
    std::vector<Variant> params;
    std::string file;  // must not appear
  };
  const Case cases[] = {
      {"ATTACH a file",
       u"Execute",
       "ATTACH '" + dir + "/other.sqlite' AS other",
       {},
       dir + "/other.sqlite"},
      {"ATTACH a URI",
       u"Query",
       "ATTACH 'file:" + dir + "/uri.sqlite?mode=rwc' AS other",
       {},
       dir + "/uri.sqlite"},
      {"ATTACH a bound name",
       u"Execute",
       "ATTACH ? AS other",
       {Variant::text(platform::fromUtf8(dir + "/bound.sqlite"))},
       dir + "/bound.sqlite"},
      {"ATTACH a built name",
       u"Execute",
       "ATTACH '" + dir + "/' || 'built.sqlite' AS other",
       {},
       dir + "/built.sqlite"},
      {"VACUUM INTO",
       u"Execute",
       "VACUUM INTO '" + dir + "/copy.sqlite'",
       {},
       dir + "/copy.sqlite"},
      {"VACUUM INTO by Query",
       u"Query",
       "VACUUM main INTO '" + dir + "/query.sqlite'",
       {},
       dir + "/query.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Variant> args{Variant::text(platform::fromUtf8(c.sql))};
    args.insert(args.end(), c.params.begin(), c.params.end());
    try {
      (void)platform::call(peer, c.member, CallKind::Method, args);
      ADD_FAILURE() << "the statement ran";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), Data::kDataSourceError);
      EXPECT_EQ(e.source(), u"KpDataServices.Data");
      EXPECT_NE(std::string(e.what()).find("The statement was refused"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
  // The source itself stays usable, VACUUM in place included.
  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"VACUUM")}).toLong(), 0);
  EXPECT_EQ(run(peer, u"Query", {Variant::text(u"SELECT v FROM t")}), Variant::text(u"kept"));
}

}  // namespace
}  // namespace kp::peers
