// The Windows SDK as the COM binding and its users see it: windows.h first, then
// the object and automation headers that need its types. The options that trim
// windows.h (no min and max macros, no rarely used parts) are set once, on the
// binding's target, for every file that uses it.
#pragma once

#include <windows.h>
// The object, automation and OLE headers, which WIN32_LEAN_AND_MEAN leaves out.
#include <ole2.h>
// The control interfaces an automation object may answer (IProvideClassInfo).
#include <ocidl.h>
// Interfaces declare no virtual destructor: every COM object ends through
// Release, never by delete through an interface. So the warning that asks for one
// is off wherever the SDK's interfaces, or classes implementing them, are seen.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
