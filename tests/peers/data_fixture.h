// What the data peer's tests need of their binding, each binding giving its own
// (host/data_fixture.cpp, com/data_fixture.cpp): "KpDataServices.Data" registered
// as a client finds it, a fresh data source named by KP_DATA_SOURCE, folders and
// files seen from outside the peer (and, from support/sqlite_observer.h, a second
// connection to a database file).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/latebound.h"
#include "platform/object.h"
#include "security/component_security.h"
#include "support/sqlite_observer.h"

namespace kp::test {

class DataFixture : public ::testing::Test {
 protected:
  DataFixture();
  ~DataFixture() override;

  // The peer, made by its ProgID.
  static platform::ObjectRef created();
  // The file KP_DATA_SOURCE names for this test, which the peer opens when it is
  // created (not yet made). On Windows its path goes beyond ASCII.
  const std::string& source() const;
  // A fresh folder of this test's, and a file name in it.
  const std::string& folder() const;
  std::string in(std::string_view name) const;
  // KP_DATA_SOURCE unset for the rest of the test.
  void withoutDataSource();

  // A new peer that a client of its own has bound.
  static platform::ObjectRef bound() {
    platform::ObjectRef peer = created();
    const auto client = platform::make<security::ComponentSecurity>();
    EXPECT_TRUE(client->bindComponent(peer, true));
    return peer;
  }
  static platform::Variant get(const platform::ObjectRef& o, std::u16string_view name) {
    return platform::call(o, name, platform::CallKind::PropertyGet);
  }
  // The number of the error f raised (0: none), and its description.
  static int32_t errorOf(const std::function<void()>& f, platform::Text* description = nullptr) {
    try {
      f();
    } catch (const platform::Error& e) {
      if (description != nullptr) *description = e.description();
      return e.number();
    }
    return 0;
  }

  static bool exists(const std::string& path);
  // Whether this process holds the file open.
  static bool heldOpen(const std::string& path);

 private:
  struct Binding;
  std::unique_ptr<Binding> binding_;
};

}  // namespace kp::test
