// The seam between the portable core and a binding: every function that the core
// declares and a binding defines. Each has two definitions, one in the host layer
// (src/platform/host, on Linux) and one in the COM binding (src/platform/com, on
// Windows); a product links exactly one of the two (kp_platform_host or
// kp_platform_com), and the core libraries name it after themselves in their link
// interface (KP_PRODUCT_BINDING in the top CMakeLists.txt), so the linker meets
// the definitions after their callers. A new service is declared in a portable
// header, added here, and defined in both folders.
//
//   function                 declared in      host/              com/
//   detail::currentThread    core_object.h    thread.cpp         thread.cpp
//   systemClock              clock.h          system_clock.cpp   system_clock.cpp
//   secureRandomBytes        secure_random.h  secure_random.cpp  secure_random.cpp
//   environmentVariable      environment.h    environment.cpp    environment.cpp
//   createObject             creation.h       creation.cpp       creation.cpp
//   ownModuleDirectory       files.h          files.cpp          files.cpp
//   readPrivateFile          files.h          files.cpp          files.cpp
//   readRegularFile          files.h          files.cpp          files.cpp
//   writeFileAtomically      files.h          files.cpp          files.cpp
//   createPrivateFile        files.h          files.cpp          files.cpp
//
// The core alone (KP_CORE_ONLY) links no binding, and builds no program.
#pragma once

#include "platform/clock.h"
#include "platform/core_object.h"
#include "platform/creation.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/secure_random.h"
