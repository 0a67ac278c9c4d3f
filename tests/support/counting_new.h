// The number of allocations made through operator new in this program so far. A
// program that includes this links counting_new.cpp, which replaces the global
// allocation functions, so it has a test program of its own.
#pragma once

namespace kp::test {

long allocationCount() noexcept;

}  // namespace kp::test
