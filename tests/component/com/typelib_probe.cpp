// A DLL that holds nothing but the component's resources, so that the checks of the
// type library and the resources run against exactly what the component embeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
