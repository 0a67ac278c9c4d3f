// Read by Google Benchmark's mutex.h in the Windows build (see
// benchmark_win32_threads.patch). The win32-thread toolchain has no std::mutex,
// std::condition_variable or std::thread; these three give what the library uses
// of them, made of a slim reader/writer lock, a condition variable and a CRT
// thread, so its multi-threaded runs work too, with no winpthread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>  // std::unique_lock, which needs no thread support
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

namespace benchmark_win32 {

class mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native_handle() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class condition_variable {
 public:
  condition_variable() = default;
  condition_variable(const condition_variable&) = delete;
  condition_variable& operator=(const condition_variable&) = delete;

  void notify_one() { WakeConditionVariable(&cond_); }
  void notify_all() { WakeAllConditionVariable(&cond_); }

  // The lock must be held; it is released while waiting and held again after.
  void wait(std::unique_lock<mutex>& lock) {
    SleepConditionVariableSRW(&cond_, lock.mutex()->native_handle(), INFINITE, 0);
  }
  // Wakes can be spurious: the predicate decides.
  template <class Predicate>
  void wait(std::unique_lock<mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

 private:
  CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
};

class thread {
 public:
  thread() noexcept = default;

  // Runs f(args...) on a new thread, on copies of the arguments as std::thread does.
  template <class F, class... Args,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, thread>>>
  explicit thread(F&& f, Args&&... args) {
    using Call = std::tuple<std::decay_t<F>, std::decay_t<Args>...>;
    auto call = std::make_unique<Call>(std::forward<F>(f), std::forward<Args>(args)...);
    // The CRT's own start, not CreateThread, so the CRT's per-thread state is set up.
    const uintptr_t started = _beginthreadex(nullptr, 0, &run<Call>, call.get(), 0, nullptr);
    if (started == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
    handle_ = reinterpret_cast<HANDLE>(started);
    call.release();  // the new thread owns it now
  }
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  thread(thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  thread& operator=(thread&& other) noexcept {
    if (joinable()) std::terminate();  // as std::thread: a running thread is never dropped
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~thread() {
    if (joinable()) std::terminate();
  }

  bool joinable() const noexcept { return handle_ != nullptr; }
  void join() {
    if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  template <class Call>
  static unsigned __stdcall run(void* raw) {
    const std::unique_ptr<Call> call(static_cast<Call*>(raw));
    std::apply([](auto& f, auto&... args) { std::invoke(std::move(f), std::move(args)...); },
               *call);
    return 0;
  }

  HANDLE handle_ = nullptr;
};

}  // namespace benchmark_win32
