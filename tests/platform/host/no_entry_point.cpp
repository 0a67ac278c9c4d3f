// A library that loads but exports no DllGetClassObject: creation from a class
// registered to it must fail with a clear reason, and before the library's own
// code runs. Its constructor leaves a mark (the file named by KP_LOAD_MARK) when
// it runs at all.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int KpNotAComponent() {
  return 0;
}

namespace {

__attribute__((constructor)) void leaveMark() {
  const char* mark = std::getenv("KP_LOAD_MARK");
  if (mark == nullptr || *mark == '\0') return;
  if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
}

}  // namespace
