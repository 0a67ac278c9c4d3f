#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) over the project's own sources: src,
# tools and peers, as a host build compiles them. Any finding fails the run.
#   clang-tidy.sh [BUILD_FOLDER]   (default build/host-debug, configured already)
# KP_TIDY_JOBS sets the parallel runs (default: the cores this process may use, nproc).
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
build=${1:-build/host-debug}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy.sh: no $build/compile_commands.json: configure that build first" >&2
  exit 1
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
# The sources include headers that the build generates.
cmake --build "$build" --target kp_idl_ids >/dev/null
# The compile commands are GCC's: clang is told to ignore the warning options it
# does not know.
"$runner" -clang-tidy-binary "$tidy" -p "$build" -j "${KP_TIDY_JOBS:-$(nproc)}" -quiet \
  -extra-arg=-Wno-unknown-warning-option "^$PWD/(src|tools|peers)/.*\.cpp\$"
