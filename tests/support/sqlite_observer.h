// A second connection to a database file, for the tests of both bindings that look
// at what the data peer wrote. The program links SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace kp::test {

// A second, independent, read-only connection to a database file.
class Observer {
 public:
  explicit Observer(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
      ok_ = false;
    }
  }
  ~Observer() { sqlite3_close_v2(db_); }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // The rows of a one-column query, joined by '|'.
  std::string rows(const char* sql) {
    if (!ok_) return "<cannot open>";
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
  bool ok_ = true;
};

}  // namespace kp::test
