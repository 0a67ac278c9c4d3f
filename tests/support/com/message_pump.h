// The first apartment's side of a call from a second one: under Wine the calls
// arrive as window messages, so the first apartment pumps them while it waits.
#pragma once

#include "platform/com/win_sdk.h"

namespace kp::test {

// Waits for thread to end, dispatching this thread's messages meanwhile.
inline void waitPumping(HANDLE thread) {
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

}  // namespace kp::test
