// The reference peer KpDataServices.Data as a client meets it, on either binding
// (the fixture of data_fixture.h gives the binding's side): created by ProgID,
// locked until a client binds through the handshake, then a real SQLite data
// source whose state a second connection sees, driven by one statement a call with
// its parameters bound, never spliced, that no statement can take past its file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data.h"
#include "peers/data_fixture.h"
#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/errors.h"

namespace kp::peers {
namespace {

using platform::CallKind;
using platform::Error;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;
using test::Observer;

// The tests use the peer purely through late-bound calls by member name, as a client would. A peer
// from created() is still locked, while one from bound() has been through the handshake, and the
// data members answer only after that. What the peer writes is then checked from outside, through
// an Observer's second connection to the same file or by asking whether a file exists or is held
// open. Since the peer takes its source from KP_DATA_SOURCE when it is created, a test that
// changes the variable must do so before making the peer.
class DataTest : public test::DataFixture {
 protected:
  static Variant run(const ObjectRef& o, std::u16string_view name,
                     std::initializer_list<Variant> args) {
    return platform::call(o, name, CallKind::Method, args);
  }
  // The fixture gives paths as UTF-8, while the peer's members take platform text.
  static Variant text(const std::string& utf8) { return Variant::text(platform::fromUtf8(utf8)); }
};

TEST_F(DataTest, DataMembersAreLockedUntilBound) {
  const ObjectRef peer = created();
  const std::string other = in("other.sqlite");
  struct Case {
    std::u16string_view member;
    std::vector<Variant> args;
  };
  // IsConnected and DataSource are read as properties in other tests, yet a method call on them
  // meets the lock as well. The file named for OpenSource must not appear, which shows that the
  // call is refused before its argument is acted on.
  const Case cases[] = {
      {u"IsConnected", {}},
      {u"CloseSource", {}},
      {u"DataSource", {}},
      {u"OpenSource", {text(other)}},
      {u"Execute", {Variant::text(u"CREATE TABLE t(v)")}},
      {u"Query", {Variant::text(u"SELECT 1")}},
  };
  // Comparing with lockedError() itself ties number, source and description to that one
  // definition.
  const Error locked = security::lockedError();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.member));
    try {
      (void)platform::call(peer, c.member, CallKind::Method, c.args);
      ADD_FAILURE() << "a locked peer answered";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), locked.number());
      EXPECT_EQ(e.source(), locked.source());
      EXPECT_EQ(e.description(), locked.description());
    }
  }
  EXPECT_FALSE(exists(other));
  // These two members answer on a locked peer too, so a client can ask about the lock before
  // binding.
  EXPECT_TRUE(get(peer, u"IsSecure").toBoolean());
  EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
}

TEST_F(DataTest, BindsThroughTheHandshakeOnly) {
  const ObjectRef peer = created();
  // Anything but an object that answers the challenge leaves it locked.
  const Variant refused[] = {Variant::missing(), Variant::text(u"let me in"), Variant::fromLong(7),
                             Variant::object(created())};
  for (const Variant& v : refused) {
    // A refused handshake raises nothing; the only sign is that IsBound stays false.
    run(peer, u"BindInit", {v});
    EXPECT_FALSE(get(peer, u"IsBound").toBoolean());
  }
  const auto client = platform::make<security::ComponentSecurity>();
  // The fixture's bound() passes true as the second argument; with false the bind has to succeed
  // as well.
  EXPECT_TRUE(client->bindComponent(peer, false));
  EXPECT_TRUE(get(peer, u"IsBound").toBoolean());
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  // A failed handshake locks it again.
  run(peer, u"BindInit", {Variant::text(u"again")});
  // errorOf gives 0 when nothing was raised, so any other number shows that the member is locked
  // again.
  EXPECT_NE(errorOf([&] { (void)get(peer, u"IsConnected"); }), 0);
}

TEST_F(DataTest, OpensItsSourceAtCreationAndClosesIt) {
  const ObjectRef peer = bound();
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_EQ(platform::toUtf8(get(peer, u"DataSource").toText()), source());
  // The file is there before any statement has run, so opening the source is enough to create it.
  EXPECT_TRUE(exists(source()));

  // Execute answers the number of rows changed: 0 for creating a table, 1 for the insert that
  // follows.
  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")}).toLong(), 0);
  EXPECT_EQ(
      run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES (?)"), Variant::text(u"one")})
          .toLong(),
      1);
  {
    // The inner scope closes this connection before heldOpen is asked. That check covers the whole
    // process, so an observer still open could be mistaken for the peer's own hold on the file.
    Observer observer(source());
    EXPECT_EQ(observer.rows("SELECT v FROM t"), "one");
  }
  EXPECT_TRUE(heldOpen(source())) << "the open source is not held";

  run(peer, u"CloseSource", {});
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
  EXPECT_FALSE(heldOpen(source())) << "the closed source is still held open";
  // The peer is still bound after closing, so the error is the one for a missing connection and
  // not the one for a locked peer.
  EXPECT_EQ(errorOf([&] { (void)run(peer, u"Query", {Variant::text(u"SELECT 1")}); }),
            Data::kNotConnectedError);
  run(peer, u"CloseSource", {});  // closing twice is harmless
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());

  // The accented letter checks that a path beyond ASCII reaches the file system unchanged.
  const std::string second = in("zweite-\xc3\xa9.sqlite");
  run(peer, u"OpenSource", {text(second)});
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_TRUE(exists(second));
}

TEST_F(DataTest, StartsNotConnectedWithoutADataSource) {
  // This has to come before bound(), because the peer looks for its source as it is created.
  withoutDataSource();
  const ObjectRef peer = bound();
  EXPECT_FALSE(get(peer, u"IsConnected").toBoolean());
  const std::string path = in("opened.sqlite");
  run(peer, u"OpenSource", {text(path)});
  EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
  EXPECT_TRUE(exists(path));
  // Opening another source closes the first; statements go to the new one.
  const std::string second = in("second.sqlite");
  run(peer, u"OpenSource", {text(second)});
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE s(v)")});
  Observer first(path);
  Observer now(second);
  // The first file has no schema entries, so CREATE TABLE went to the second source alone.
  EXPECT_EQ(first.rows("SELECT count(*) FROM sqlite_master"), "0");
  EXPECT_EQ(now.rows("SELECT name FROM sqlite_master"), "s");
}

TEST_F(DataTest, ParametersAreBoundNeverSpliced) {
  const ObjectRef peer = bound();
  // Column v has no declared type, so SQLite applies no conversion and keeps each value as it was
  // bound.
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(k INTEGER, v)")});
  // Spliced into a quoted literal, this text would close the literal and the VALUES list, drop the
  // table and comment out the rest.
  const Text attack = u"x'); DROP TABLE t; --";
  struct Case {
    const char* name;
    Variant value;
    std::string stored;
  };
  // The third member is the value as the observer prints it: Boolean true is stored as -1, and
  // Null shows as NULL. The non-ASCII literal is split because the letter e right after \x9f would
  // be read as another hex digit.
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
    // Keys count from 1 in table order, so key 1 holds the injection text and key 7 the Null.
    ++k;
    EXPECT_EQ(
        run(peer, u"Execute",
            {Variant::text(u"INSERT INTO t(k, v) VALUES (?, ?)"), Variant::fromLong(k), c.value})
            .toLong(),
        1);
    Observer observer(source());
    EXPECT_EQ(observer.rows(("SELECT v FROM t WHERE k = " + std::to_string(k)).c_str()), c.stored);
  }
  // The text comes back whole through the peer too, and the table it names for dropping still
  // exists.
  EXPECT_EQ(
      run(peer, u"Query", {Variant::text(u"SELECT v FROM t WHERE k = ?"), Variant::fromLong(1)}),
      Variant::text(attack));
  // Parameters fill the marks from left to right, so z is the new value and 4 the bound. Keys 5, 6
  // and 7 match, which gives 3.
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
  // A result without rows answers an empty Variant, while a row holding NULL answers Null.
  // 5000000000 is beyond the 32-bit limit of 2147483647, so it comes back as a Double. A blob is
  // given as text, its bytes 0x41 and 0x42 reading as AB.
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
  // The peer reports SQL faults and miscounted parameters as its own data source error. An object
  // given as a parameter is a type mismatch, and a call without even a statement is a wrong
  // argument count; both carry the platform's numbers.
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
      // The source name is checked only for errors the peer raises under its own number.
      if (c.number == Data::kDataSourceError) {
        EXPECT_EQ(e.source(), u"KpDataServices.Data");
      }
    }
  }
  Observer observer(source());
  // Two of the refused calls begin with a valid insert, so a count of 0 shows that they were
  // turned down before their first statement ran.
  EXPECT_EQ(observer.rows("SELECT count(*) FROM t"), "0") << "nothing of a refused call ran";
}

// Every refusal leaves the source as it was, open on the same file, and makes no
// other file, whatever form that file's name takes.
TEST_F(DataTest, RefusesWhatWouldRunMoreThanOneStatementOrReachAnotherFile) {
  const ObjectRef peer = bound();
  run(peer, u"Execute", {Variant::text(u"CREATE TABLE t(v)")});
  // This single row is the witness: the deletes among the cases would remove it if any of them
  // ran.
  run(peer, u"Execute", {Variant::text(u"INSERT INTO t VALUES ('kept')")});
  const std::string refused = "The statement was refused";
  struct Case {
    const char* name;
    std::u16string_view member;
    std::vector<Variant> args;
    std::string says;
    std::string file;  // must not appear
  };
  // The first four break the rule of one statement with every parameter matched, the next five
  // give OpenSource a name it must not accept, and the rest try to reach a second file from SQL.
  // The bound and the concatenated ATTACH names are known only when the statement runs, so looking
  // for a file name in the SQL text would not catch them.
  const Case cases[] = {
      {"two statements",
       u"Execute",
       {Variant::text(u"DELETE FROM t; DROP TABLE t")},
       "Only one SQL statement",
       ""},
      {"two statements by Query",
       u"Query",
       {Variant::text(u"SELECT 1; DELETE FROM t")},
       "Only one SQL statement",
       ""},
      {"a parameter left unbound",
       u"Execute",
       {Variant::text(u"DELETE FROM t WHERE v = ?")},
       "takes 1 parameters",
       ""},
      {"a parameter with no place",
       u"Execute",
       {Variant::text(u"DELETE FROM t"), Variant::text(u"kept")},
       "but 1 were given",
       ""},
      {"no source named", u"OpenSource", {Variant::text(u"")}, "No data source was named.", ""},
      {"a URI as source",
       u"OpenSource",
       {text("file:" + in("uri.sqlite") + "?mode=rwc")},
       "not a URI",
       in("uri.sqlite")},
      {"a URI in memory",
       u"OpenSource",
       {text("file:" + in("memory.sqlite") + "?mode=memory")},
       "not a URI",
       in("memory.sqlite")},
      {"a URI in capitals",
       u"OpenSource",
       {text("FILE:" + in("caps.sqlite"))},
       "not a URI",
       in("caps.sqlite")},
      {"a folder as source", u"OpenSource", {text(folder())}, "Cannot open the data source", ""},
      {"ATTACH a file",
       u"Execute",
       {text("ATTACH '" + in("other.sqlite") + "' AS other")},
       refused,
       in("other.sqlite")},
      {"ATTACH a URI",
       u"Query",
       {text("ATTACH 'file:" + in("attached.sqlite") + "?mode=rwc' AS other")},
       refused,
       in("attached.sqlite")},
      {"ATTACH a bound name",
       u"Execute",
       {Variant::text(u"ATTACH ? AS other"), text(in("bound.sqlite"))},
       refused,
       in("bound.sqlite")},
      {"ATTACH a built name",
       u"Execute",
       {text("ATTACH '" + in("") + "' || 'built.sqlite' AS other")},
       refused,
       in("built.sqlite")},
      {"VACUUM INTO",
       u"Execute",
       {text("VACUUM INTO '" + in("copy.sqlite") + "'")},
       refused,
       in("copy.sqlite")},
      {"VACUUM INTO by Query",
       u"Query",
       {text("VACUUM main INTO '" + in("query.sqlite") + "'")},
       refused,
       in("query.sqlite")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)platform::call(peer, c.member, CallKind::Method, c.args);
      ADD_FAILURE() << "the call ran";
    } catch (const Error& e) {
      // All the refusals here share one number, so the description is what tells them apart.
      EXPECT_EQ(e.number(), Data::kDataSourceError);
      EXPECT_EQ(e.source(), u"KpDataServices.Data");
      EXPECT_NE(platform::toUtf8(e.description()).find(c.says), std::string::npos)
          << platform::toUtf8(e.description());
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    if (!c.file.empty()) {
      EXPECT_FALSE(exists(c.file));
    }
    // Refused, an open source stays open rather than being lost.
    EXPECT_TRUE(get(peer, u"IsConnected").toBoolean());
    // A refused OpenSource must not have closed or replaced the source that was already open.
    EXPECT_EQ(platform::toUtf8(get(peer, u"DataSource").toText()), source());
  }
  // The source itself is untouched and usable, VACUUM in place included.
  EXPECT_EQ(run(peer, u"Execute", {Variant::text(u"VACUUM")}).toLong(), 0);
  // Plain VACUUM rewrites the database in place and is allowed; only the INTO form is refused.
  EXPECT_EQ(run(peer, u"Query", {Variant::text(u"SELECT v FROM t")}), Variant::text(u"kept"));
  // group_concat joins the values of all rows, so this answer proves there is exactly one. The
  // query before it sees only the first row and would miss an extra one.
  EXPECT_EQ(run(peer, u"Query", {Variant::text(u"SELECT group_concat(v) FROM t")}),
            Variant::text(u"kept"));
}

}  // namespace
}  // namespace kp::peers
