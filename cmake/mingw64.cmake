# Cross-build for 64-bit Windows with mingw-w64 (choices in mingw_toolchain.cmake).
set(KP_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain.cmake)
