// A library that another needs (DT_NEEDED), found through that one's run path: its
// constructor leaves a mark (the file named by KP_LOAD_MARK) when the loader runs
// it, as a library put into that folder by another user would run its own code.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int KpNeededByRunPath() {
  return 0;
}

namespace {

__attribute__((constructor)) void leaveMark() {
  const char* mark = std::getenv("KP_LOAD_MARK");
  if (mark == nullptr || *mark == '\0') return;
  if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
}

}  // namespace
