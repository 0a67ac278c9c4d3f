// A Windows program that crashes on purpose, in the way its argument names: a
// write through a null pointer, a stack overflow, or a fault in a second thread.
// Under Wine it must end with a failing status, and no debugger may look at it.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

volatile int* g_nowhere = nullptr;
volatile bool g_bottom = false;  // never set: the recursion has no end

int deeper(int n) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(n);
  if (g_bottom) return frame[0];
  return deeper(n + 1) + frame[0];
}

DWORD WINAPI faultInThread(void*) {
  *g_nowhere = 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* how = argc > 1 ? argv[1] : "";
  std::printf("crashing on purpose: %s\n", how);
  std::fflush(stdout);
  if (std::strcmp(how, "null-write") == 0) {
    *g_nowhere = 1;
  } else if (std::strcmp(how, "stack-overflow") == 0) {
    return deeper(0);
  } else if (std::strcmp(how, "thread") == 0) {
    const HANDLE thread = CreateThread(nullptr, 0, faultInThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
  } else {
    std::fprintf(stderr, "crash_on_purpose: null-write, stack-overflow or thread\n");
    return 2;
  }
  return 0;
}
