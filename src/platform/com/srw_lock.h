// A lock for the COM binding, where one is ever needed: the system's slim
// reader/writer lock, held exclusively. It meets the standard's Lockable
// requirements, so std::lock_guard and std::unique_lock take it; the toolchain's
// win32-thread variant has no std::mutex.
#pragma once

#include <windows.h>

namespace kp::platform::com {

class SrwLock {
 public:
  SrwLock() noexcept = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace kp::platform::com
