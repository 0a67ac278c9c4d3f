// The leak check at exit of a process that has loaded a library with thread-local
// storage and has many threads holding blocks of it. GCC 12's runtime reads some of
// those blocks as an old glibc layout and scans a bogus range, which crashes the
// tracer; the sanitizer options of the build turn that reading off. Modes:
//   hold  the threads hold heap objects through the library's thread-locals only:
//         the check must neither crash nor report them.
//   leak  the same, plus one object lost for real: the check must still report it.
#include <dlfcn.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Thread i makes i small allocations of the block's size before its block, so that
// the blocks together take every position in a page, the misread one among them.
constexpr int kThreads = 256;
constexpr std::size_t kBlockSize = 16;

std::atomic<int> g_started{0};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "hold") != 0 && std::strcmp(argv[1], "leak") != 0)) {
    std::fprintf(stderr, "usage: %s hold|leak LIBRARY\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[2], dlerror());
    return 2;
  }
  using HoldFn = int (*)(int);
  const auto hold = reinterpret_cast<HoldFn>(dlsym(library, "kp_tls_hold"));
  if (hold == nullptr) {
    std::fprintf(stderr, "%s has no kp_tls_hold\n", argv[2]);
    return 2;
  }
  hold(-1);
  // The threads stay parked, so their blocks are live when the check runs at exit.
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([hold, i] {
      std::vector<void*> before(static_cast<std::size_t>(i));
      for (void*& p : before) p = std::malloc(kBlockSize);
      hold(i);
      g_started.fetch_add(1);
      for (;;) pause();
    });
  }
  while (g_started.load() != kThreads) std::this_thread::yield();
  for (auto& t : threads) t.detach();
  if (std::strcmp(argv[1], "leak") == 0) {
    volatile int* lost = new int[4]{1, 2, 3, 4};
    lost = nullptr;
    (void)lost;
  }
  std::exit(0);
}
