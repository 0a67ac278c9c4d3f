// Helpers for the pool suites: a new pool, a bound pool, and the checks of a
// raised error against the error table.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/latebound.h"
#include "pool/pool.h"
#include "security/component_security.h"
#include "security/errors.h"

namespace kp::pool::test {

inline PoolRef newPool() {
  return platform::make<Pool>();
}

// A caller's own object that answers the pool's challenge.
inline platform::Variant clientObject() {
  return platform::Variant::object(platform::make<security::ComponentSecurity>());
}

inline PoolRef boundPool() {
  PoolRef pool = newPool();
  pool->bindInit(clientObject());
  EXPECT_TRUE(pool->isBound());
  return pool;
}

// The error that f raises; a test failure when it raises nothing.
inline platform::ErrorInfo raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Error& e) {
    return e.info();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

inline void expectError(const platform::ErrorInfo& e, int32_t number, platform::TextView source,
                        platform::TextView description) {
  EXPECT_EQ(e.number, number);
  EXPECT_TRUE(e.source == source) << platform::toUtf8(e.source);
  EXPECT_TRUE(e.description == description) << platform::toUtf8(e.description);
}

inline void expectError(const platform::ErrorInfo& e, const security::ErrorRow& row) {
  expectError(e, security::errorNumber(row.code), row.source, row.description);
}

inline void expectPlatformError(const platform::ErrorInfo& e, int32_t number) {
  const platform::Error expected = platform::platformError(number);
  expectError(e, expected.number(), expected.source(), expected.description());
}

// A late-bound call by name on any object.
inline platform::Variant callByName(const platform::ObjectRef& o, platform::TextView name,
                                    std::initializer_list<platform::Variant> args = {}) {
  return platform::call(o, name, platform::CallKind::Method, args);
}

}  // namespace kp::pool::test
