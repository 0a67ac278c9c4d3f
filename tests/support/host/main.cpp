// Test main: before any test runs, the process gets a fresh settings file of its
// own, so that the component finds its keys as it would in use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/host/fixtures.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("KP_SECURITY_SETTINGS", kp::test::settingsFile().c_str(), 1);
  return RUN_ALL_TESTS();
}
