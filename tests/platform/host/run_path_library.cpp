// A component library in form (it exports the four entry points, which do
// nothing) that needs libkpneeded.so and looks for it in the folder "open" beside
// itself, through its run path ($ORIGIN/open, as RUNPATH or RPATH).
#include <cstdint>

extern "C" int KpNeededByRunPath();

extern "C" {
__attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
  return KpNeededByRunPath();
}
__attribute__((visibility("default"))) std::int32_t DllUnregisterServer() {
  return 0;
}
__attribute__((visibility("default"))) std::int32_t DllGetClassObject(const char*, void** out) {
  if (out != nullptr) *out = nullptr;
  return static_cast<std::int32_t>(0x80040111u);
}
__attribute__((visibility("default"))) std::int32_t DllCanUnloadNow() {
  return 1;
}
}
