// The reference peer's members: identity, the bind contract through its own
// ComponentSecurity, and an SQLite data source driven by prepared statements only.
#include "data.h"

#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/environment.h"
#include "platform/identity.h"

namespace kp::peers {

using platform::CallKind;
using platform::Member;
using platform::Text;
using platform::TextView;
using platform::Variant;
using platform::VarKind;

namespace {

// SQLite's own limit on host parameters is far above this; it only bounds the call.
constexpr std::size_t kMaxParams = 999;

[[noreturn]] void raise(int32_t number, Text description) {
  throw platform::Error(number, Text(Data::kErrorSource), std::move(description));
}

[[noreturn]] void raiseSqlite(sqlite3* db, const char* step) {
  Text d = u"SQLite error while ";
  d += platform::fromUtf8(step);
  d += u": ";
  d += platform::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  raise(Data::kDataSourceError, std::move(d));
}

[[noreturn]] void raiseRefused() {
  raise(Data::kDataSourceError,
        u"The statement was refused: it would reach a database file other than the data "
        u"source (ATTACH and VACUUM INTO are not allowed).");
}

// The peer serves one data source. ATTACH opens any file the process may read or
// write (URIs too), and VACUUM INTO arrives as an ATTACH of its target when it
// runs. Only an empty name is let through: the private temporary database that a
// plain VACUUM attaches, which no other file backs. A name that is not a literal
// (a parameter, an expression) arrives as null and is refused.
int authorize(void*, int action, const char* file, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH) return file != nullptr && *file == '\0' ? SQLITE_OK : SQLITE_DENY;
  return SQLITE_OK;
}

bool refused(int rc) {
  return (rc & 0xff) == SQLITE_AUTH;
}

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Text sqlOf(std::span<const Variant> args) {
  platform::expectArgs(args, 1, 1 + kMaxParams);
  return args[0].toText();
}

using platform::row;
using Names = idl::Data;

// Rows given their own code take any number of arguments: the identity properties
// ignore them, Execute and Query check theirs.
constexpr std::array<Member<Data>, 13> kMembers{{
    row<Data>(
        Names::ClassName,
        [](Data&, std::span<const Variant>) { return Variant::text(Text(Data::kClassName)); }),
    row<Data>(Names::ClassVersion,
              [](Data&, std::span<const Variant>) {
                return Variant::text(platform::classVersionText());
              }),
    row<Data>(
        Names::ClassDescription,
        [](Data&, std::span<const Variant>) { return Variant::text(Text(Data::kClassName)); }),
    row<Data>(Names::ClassID,
              [](Data&, std::span<const Variant>) { return Variant::fromLong(Data::kClassId); }),
    row<&Data::isSecure>(Names::IsSecure),
    row<&Data::bindInit>(Names::BindInit),
    row<&Data::isBound>(Names::IsBound),
    row<&Data::isConnected>(Names::IsConnected),
    row<&Data::openSource>(Names::OpenSource),
    row<&Data::closeSource>(Names::CloseSource),
    row<Data>(Names::Execute,
              [](Data& d, std::span<const Variant> args) {
                const Text sql = sqlOf(args);
                return Variant::fromLong(d.execute(sql, args.subspan(1)));
              }),
    row<Data>(Names::Query,
              [](Data& d, std::span<const Variant> args) {
                const Text sql = sqlOf(args);
                return d.query(sql, args.subspan(1));
              }),
    row<&Data::dataSource>(Names::DataSource),
}};

void bindParameter(sqlite3* db, sqlite3_stmt* s, int index, const Variant& v) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case VarKind::Empty:
    case VarKind::Null:
    case VarKind::Missing:
      rc = sqlite3_bind_null(s, index);
      break;
    case VarKind::Boolean:
    case VarKind::Integer:
    case VarKind::Long:
      rc = sqlite3_bind_int(s, index, v.toLong());
      break;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date:
      rc = sqlite3_bind_double(s, index, v.toDouble());
      break;
    case VarKind::String: {
      const Text& t = v.textValue();
      rc = sqlite3_bind_text16(s, index, t.data(), static_cast<int>(t.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT);
      break;
    }
    case VarKind::Object:
    case VarKind::Error:
      throw platform::platformError(platform::errc::kTypeMismatch);
  }
  if (rc != SQLITE_OK) raiseSqlite(db, "binding a parameter");
}

Variant columnValue(sqlite3_stmt* s) {
  switch (sqlite3_column_type(s, 0)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 i = sqlite3_column_int64(s, 0);
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        return Variant::fromLong(static_cast<int32_t>(i));
      }
      return Variant::fromDouble(static_cast<double>(i));
    }
    case SQLITE_FLOAT:
      return Variant::fromDouble(sqlite3_column_double(s, 0));
    case SQLITE_TEXT: {
      const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(s, 0));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(s, 0));
      return Variant::text(p != nullptr ? Text(p, bytes / sizeof(char16_t)) : Text());
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s, 0));
      return Variant::text(platform::textFromBytes(std::string_view(p != nullptr ? p : "", bytes)));
    }
    default:
      return Variant::null();
  }
}

}  // namespace

std::span<const Member<Data>> Data::members() {
  return kMembers;
}

Data::Data() : security_(platform::make<security::ComponentSecurity>()) {
  security_->setSecure(true);
  // Before any bind: the creation's own source needs no gate.
  if (const std::string source = platform::environmentVariable("KP_DATA_SOURCE"); !source.empty()) {
    open(platform::fromUtf8(source));
  }
}

Data::~Data() {
  close();
}

void Data::close() noexcept {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
}

bool Data::isConnected() const {
  gate();
  return db_ != nullptr;
}

Text Data::dataSource() const {
  gate();
  return path_;
}

void Data::openSource(const Text& path) {
  gate();
  open(path);
}

void Data::open(const Text& path) {
  if (path.empty()) raise(kDataSourceError, u"No data source was named.");
  if (path.find(u'\0') != Text::npos) raise(kDataSourceError, u"The data source name is invalid.");
  // SQLite may be built to read "file:" names as URIs with options of their own;
  // a data source here is a file path and nothing else.
  if (path.size() >= 5 && platform::equalsNoCase(TextView(path).substr(0, 5), u"file:")) {
    raise(kDataSourceError, u"The data source must be a file path, not a URI.");
  }
  // The new source opens before the old one closes: one that cannot be opened
  // leaves the source in use as it was.
  sqlite3* db = nullptr;
  const std::string file = platform::toUtf8(path);
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Text d = u"Cannot open the data source ";
    d += path;
    d += u": ";
    d += platform::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    raise(kDataSourceError, std::move(d));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_set_authorizer(db, authorize, nullptr);
  sqlite3_busy_timeout(db, 5000);
  close();
  db_ = db;
  path_ = path;
}

void Data::closeSource() {
  gate();
  close();
}

sqlite3* Data::connected() const {
  gate();
  if (db_ == nullptr) raise(kNotConnectedError, u"No data source is open.");
  return db_;
}

sqlite3_stmt* Data::prepare(TextView sql, std::span<const Variant> params) {
  sqlite3* db = connected();
  sqlite3_stmt* raw = nullptr;
  const void* tail = nullptr;
  const int rc = sqlite3_prepare16_v2(db, sql.data(),
                                      static_cast<int>(sql.size() * sizeof(char16_t)), &raw, &tail);
  Statement s(raw);
  if (refused(rc)) raiseRefused();
  if (rc != SQLITE_OK) raiseSqlite(db, "preparing the statement");
  if (!s) raise(kDataSourceError, u"The statement is empty.");
  // Only one statement per call: a second one would otherwise be ignored unseen.
  const auto* rest = static_cast<const char16_t*>(tail);
  const auto* end = sql.data() + sql.size();
  for (; rest != nullptr && rest < end; ++rest) {
    if (*rest != u' ' && *rest != u'\t' && *rest != u'\r' && *rest != u'\n' && *rest != u';') {
      raise(kDataSourceError, u"Only one SQL statement may be run per call.");
    }
  }
  const int wanted = sqlite3_bind_parameter_count(s.get());
  if (static_cast<std::size_t>(wanted) != params.size()) {
    raise(kDataSourceError,
          u"The statement takes " + platform::longToText(wanted) + u" parameters but " +
              platform::longToText(static_cast<int32_t>(params.size())) + u" were given.");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    bindParameter(db, s.get(), static_cast<int>(i + 1), params[i]);
  }
  return s.release();
}

int32_t Data::execute(TextView sql, std::span<const Variant> params) {
  const Statement s(prepare(sql, params));
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(s.get());
  if (refused(rc)) raiseRefused();
  if (rc != SQLITE_DONE) raiseSqlite(db_, "running the statement");
  // A statement that changes no table leaves the total as it was; sqlite3_changes
  // would still report the last data change of an earlier statement.
  if (sqlite3_total_changes64(db_) == before) return 0;
  return platform::checkedLong(sqlite3_changes64(db_));
}

Variant Data::query(TextView sql, std::span<const Variant> params) {
  const Statement s(prepare(sql, params));
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return Variant();
  if (refused(rc)) raiseRefused();
  if (rc != SQLITE_ROW) raiseSqlite(db_, "running the query");
  return columnValue(s.get());
}

}  // namespace kp::peers
