// The thread types Google Benchmark takes from benchmark_win32_threads.h in the
// Windows build, on their own and inside the library: a benchmark run on several
// threads goes through its start and stop barrier, its end condition and its
// thread pool, all made of them.
#include "benchmark_win32_threads.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using benchmark_win32::condition_variable;
using benchmark_win32::mutex;
using benchmark_win32::thread;

// Covers both ways an argument reaches the new thread: the string is an lvalue and is copied into
// the thread's tuple, while the unique_ptr can only be moved there. The locals the lambda writes
// by reference are read after join, which is what makes those reads free of a race.
TEST(Win32Threads, ThreadRunsTheCallOnItsOwnCopiesAndJoinWaitsForIt) {
  std::string text = "before";
  auto owned = std::make_unique<int>(41);
  int seen = 0;
  std::string copy;
  const DWORD caller = GetCurrentThreadId();
  // Starts equal to the caller's id, so the check below fails if the lambda never ran as well as
  // if it ran on this thread.
  DWORD ranOn = caller;
  thread t(
      [&](std::string s, std::unique_ptr<int> p) {
        ranOn = GetCurrentThreadId();
        copy = std::move(s);
        seen = *p + 1;
      },
      text, std::move(owned));
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(copy, "before");
  EXPECT_EQ(text, "before") << "the argument was taken from the caller, not copied";
  EXPECT_EQ(seen, 42);
}

TEST(Win32Threads, AMovedThreadIsJoinedThroughItsNewOwner) {
  std::atomic<int> runs{0};
  std::vector<thread> pool(3);
  for (thread& t : pool) {
    EXPECT_FALSE(t.joinable());
    // Move assignment calls std::terminate when the target is still joinable, so each slot must be
    // empty here.
    t = thread([&runs] { ++runs; });
  }
  thread moved(std::move(pool[0]));
  EXPECT_FALSE(pool[0].joinable());
  EXPECT_TRUE(moved.joinable());
  moved.join();
  // Starts at 1 because pool[0] gave its handle to moved, and join on an empty thread throws.
  for (std::size_t i = 1; i < pool.size(); ++i) pool[i].join();
  EXPECT_EQ(runs.load(), 3);
}

TEST(Win32Threads, TheMutexLetsOneThreadInAtATime) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  mutex m;
  long counter = 0;  // a plain read-modify-write: lost updates without the lock
  std::vector<thread> pool;
  for (int i = 0; i < kThreads; ++i) {
    pool.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        std::unique_lock<mutex> lock(m);
        const long read = counter;
        counter = read + 1;
      }
    });
  }
  for (thread& t : pool) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  ASSERT_TRUE(m.try_lock());
  bool otherGotIt = true;
  thread([&] {
    otherGotIt = m.try_lock();
    if (otherGotIt) m.unlock();
  }).join();
  EXPECT_FALSE(otherGotIt) << "a held mutex let another thread in";
  m.unlock();
}

// The two threads take turns through stage: this one sets 1, 3 and 5, and the other answers with
// 2, 4 and 6.
TEST(Win32Threads, WaitReturnsOnceThePredicateHoldsAndHoldsTheLockAgain) {
  mutex m;
  condition_variable ready;
  int stage = 0;
  thread other([&] {
    for (int next = 1; next <= 3; ++next) {
      std::unique_lock<mutex> lock(m);
      // The predicate is tested under the lock before any sleep, so a notify sent before this
      // thread got here is not lost.
      ready.wait(lock, [&] { return stage == 2 * next - 1; });
      stage = 2 * next;
      ready.notify_all();
    }
  });
  for (int next = 1; next <= 3; ++next) {
    std::unique_lock<mutex> lock(m);
    stage = 2 * next - 1;
    ready.notify_one();
    ready.wait(lock, [&] { return stage == 2 * next; });
    EXPECT_TRUE(lock.owns_lock());
    // A slim lock can't be taken recursively, so the try fails even on the thread that holds it.
    EXPECT_FALSE(m.try_lock()) << "wait returned without the lock";
  }
  other.join();
  EXPECT_EQ(stage, 6);
}

// A benchmark run on several threads, and what the library reported of it.
std::atomic<int> threadsSeen{0};
std::atomic<long> iterationsRun{0};

// Runs once on each thread; the local count is added to the shared total after the timed loop.
void BM_OnThreads(benchmark::State& state) {
  if (state.thread_index() == 0) threadsSeen = state.threads();
  long n = 0;
  for (auto _ : state) ++n;
  iterationsRun += n;
}
// The count is per thread, so the four together run 4 * 50 = 200.
BENCHMARK(BM_OnThreads)->Threads(4)->Iterations(50);

class Collect : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& reports) override {
    runs.insert(runs.end(), reports.begin(), reports.end());
  }
  std::vector<Run> runs;
};

// The fixed iteration count spares the library its trial runs, so the total is exact.
TEST(Win32Threads, ABenchmarkOnFourThreadsRunsEachAndReportsOnce) {
  Collect reporter;
  ASSERT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "BM_OnThreads"), 1u);
  ASSERT_EQ(reporter.runs.size(), 1u);
  const auto& run = reporter.runs[0];
  EXPECT_FALSE(run.error_occurred) << run.error_message;
  EXPECT_EQ(run.threads, 4);
  EXPECT_EQ(run.iterations, 4 * 50);
  EXPECT_EQ(threadsSeen.load(), 4);
  EXPECT_EQ(iterationsRun.load(), 4 * 50);
}

}  // namespace
