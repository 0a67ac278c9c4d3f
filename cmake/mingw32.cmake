# Cross-build for 32-bit Windows with mingw-w64 (choices in mingw_toolchain.cmake).
set(KP_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain.cmake)
