// SQLite built for Windows from Debian's source: a database file opens, a
// statement takes a bound parameter, and the value reads back after a reopen.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

Db open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << (raw != nullptr ? sqlite3_errmsg(raw) : "no handle");
  return db;
}

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return Stmt(raw);
}

class SqliteFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "kp_sqlite_test.db";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST(Sqlite, IsTheVersionTheBuildPinned) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_STREQ(SQLITE_VERSION, "3.40.1");
}

TEST_F(SqliteFile, ABoundParameterIsStoredAndReadsBackFromTheFile) {
  // Characters beyond ASCII show that the text goes in and out as UTF-8 unchanged.
  const std::string value = "caf\xC3\xA9 7";
  {
    Db db = open(path_);
    ASSERT_TRUE(db);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    Stmt insert = prepare(db.get(), "INSERT INTO t(k, v) VALUES(7, ?1)");
    ASSERT_TRUE(insert);
    ASSERT_EQ(sqlite3_bind_text(insert.get(), 1, value.c_str(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE) << sqlite3_errmsg(db.get());
  }
  // A new connection: the row came from the file, not from the first one's cache.
  Db db = open(path_);
  ASSERT_TRUE(db);
  Stmt select = prepare(db.get(), "SELECT v FROM t WHERE k = ?1");
  ASSERT_TRUE(select);
  ASSERT_EQ(sqlite3_bind_int(select.get(), 1, 7), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW) << sqlite3_errmsg(db.get());
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), value);
  EXPECT_EQ(sqlite3_step(select.get()), SQLITE_DONE);
}

}  // namespace
