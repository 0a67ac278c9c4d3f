// A loadable library whose thread-local block glibc allocates on demand, as it does
// for every component library: each thread that calls kp_tls_hold gets a block of
// its own, holding a heap object reached from nowhere else.
#include <memory>

namespace {
thread_local std::unique_ptr<int> t_held;
}

extern "C" __attribute__((visibility("default"))) int kp_tls_hold(int value) {
  t_held = std::make_unique<int>(value);
  return *t_held;
}
