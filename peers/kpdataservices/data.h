// KpDataServices.Data: the reference data-access peer. A secured component (it
// serves the bind handshake with its own ComponentSecurity) that owns an SQLite
// data source whose open or closed state can be seen from outside.
#pragma once

#include <span>
#include <string>

#include "kp/data_services_idl.h"
#include "platform/dispatch.h"
#include "platform/variant.h"
#include "security/component_security.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kp::peers {

class Data final : public platform::Dispatchable<Data> {
 public:
  // The published names, ids and number come from KpDataServices.idl
  // (kp/data_services_idl.h).
  static constexpr std::string_view kClsid = idl::kClsidData;
  static constexpr std::string_view kProgId = idl::kProgIdData;
  static constexpr platform::TextView kClassName = idl::kClassNameData;
  static constexpr int32_t kClassId = idl::eInterfaceID_Data;
  // The peer's own errors, numbered from the object-error base.
  static constexpr int32_t kDataSourceError = platform::kObjectErrorBase + 12001;
  static constexpr int32_t kNotConnectedError = platform::kObjectErrorBase + 12002;
  static constexpr platform::TextView kErrorSource = u"KpDataServices.Data";

  static std::span<const platform::Member<Data>> members();

  // Secured from the start; opens $KP_DATA_SOURCE when it is set (raises when that
  // source cannot be opened, so the creation fails).
  Data();
  ~Data() override;

  // The secured-component contract, never gated.
  bool isSecure() const noexcept { return security_->secure(); }
  void bindInit(const platform::Variant& v) { security_->handleBindInit(v); }
  bool isBound() const { return security_->verifyAccess(true); }

  // The data members; each raises the locked error until a bind has succeeded.
  bool isConnected() const;
  void openSource(const platform::Text& path);
  void closeSource();
  platform::Text dataSource() const;
  // One SQL statement with its parameters bound (never spliced into the text);
  // the number of rows it changed.
  int32_t execute(platform::TextView sql, std::span<const platform::Variant> params);
  // The first column of the first row, Empty when there is no row.
  platform::Variant query(platform::TextView sql, std::span<const platform::Variant> params);

 private:
  void gate() const { security_->verifyAccess(false); }
  void open(const platform::Text& path);
  void close() noexcept;
  sqlite3* connected() const;  // raises when no source is open
  sqlite3_stmt* prepare(platform::TextView sql, std::span<const platform::Variant> params);

  security::SecurityRef security_;
  sqlite3* db_ = nullptr;
  platform::Text path_;
};

}  // namespace kp::peers
