// The Windows test program: GoogleTest in a single-threaded apartment, as the
// component's callers run.
#include <objbase.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}
