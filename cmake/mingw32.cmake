# Cross-build for 32-bit Windows with mingw-w64.
#
# Thread model: the plain (win32-thread) compiler, not the -posix one. The
# component is apartment-threaded and locks nothing; thread_local, which the core
# uses, works in this variant, and where the COM binding ever needs a lock it takes
# an SRWLOCK through com/srw_lock.h. So no std::mutex or std::thread, and no
# winpthread: the DLL and the test programs depend on system DLLs only. (GoogleTest
# wants std::mutex for one class; tests/com/gtest_win32_threads.h stands in for it.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The compiler's own run-time linked in, so nothing beside the system DLLs is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
