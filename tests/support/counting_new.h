// The number of allocations made through operator new in this program so far. A
// program that includes this links counting_new.cpp, which replaces the global
// allocation functions, so it has a test program of its own.
#pragma once

namespace kp::test {

long allocationCount() noexcept;

// What `times` calls of call in turn made: the allocations, and whether every
// call answered true.
struct CountedCalls {
  long allocations = 0;
  bool allSucceeded = true;
};
template <class Call>
CountedCalls countAllocations(int times, Call&& call) {
  CountedCalls counted;
  const long before = allocationCount();
  for (int i = 0; i < times; ++i) counted.allSucceeded = call() && counted.allSucceeded;
  counted.allocations = allocationCount() - before;
  return counted;
}

}  // namespace kp::test
