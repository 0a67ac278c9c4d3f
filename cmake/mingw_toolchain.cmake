# The cross-build for Windows with mingw-w64, for the processor that the including
# toolchain file (mingw32.cmake or mingw64.cmake) names in KP_MINGW_PROCESSOR.
#
# Thread model: the plain (win32-thread) compiler, not the -posix one. The
# component is apartment-threaded and locks nothing; thread_local, which the core
# uses, works in this variant. So no std::mutex or std::thread, and no winpthread:
# the DLLs and the test programs depend on system DLLs only. (GoogleTest
# wants std::mutex for one class; tests/support/com/gtest_threads.h stands in for it.)
set(_kp_triple ${KP_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KP_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${_kp_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_kp_triple}-g++)
set(CMAKE_RC_COMPILER ${_kp_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kp_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The compiler's own run-time linked in, so nothing beside the system DLLs is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
