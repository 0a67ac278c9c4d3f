// Ratios printed at the end of a benchmark run: a case's median beside the median
// of its floor measured in the same run, with the spread of the ratio over the
// rounds (with --benchmark_enable_random_interleaving, round i runs every
// benchmark's repetition i once, in a shuffled order, so the ratio of round i
// pairs times taken close together).
#pragma once

#include <string>

namespace kp::bench {

// Registers a ratio: what it shows, the case's and the floor's full benchmark
// names (with their arguments, e.g. "BM_X/100"), and the aim (0: none). Answers
// true, for use in a static's initialiser.
bool compare(std::string what, std::string caseName, std::string floorName, double aim = 0);

}  // namespace kp::bench
