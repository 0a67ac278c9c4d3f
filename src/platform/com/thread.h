// The calling thread's token on Windows: the address of the thread's own block,
// distinct for every thread alive at once and read in one instruction, so that a
// face checks the thread of each call without a call into the system.
#pragma once

namespace kp::platform::com {

inline const void* thisThread() noexcept {
  // The block's own address, at its fixed place in the block (NtCurrentTeb reads
  // the same, but GCC takes its segment read for an access through null).
  const void* block;
#if defined(__x86_64__)
  asm("movq %%gs:0x30, %0" : "=r"(block));
#else
  asm("movl %%fs:0x18, %0" : "=r"(block));
#endif
  return block;
}

}  // namespace kp::platform::com
