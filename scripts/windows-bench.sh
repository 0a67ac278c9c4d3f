#!/usr/bin/env bash
# The COM boundary's benchmark under 32-bit Wine: configures and builds the
# mingw32-release preset, makes a fresh prefix of the benchmark's own (apart from
# the tests' one and windows-bench-vbs.sh's, so none of them shares registrations
# and each may run while another does), registers KpPoolManager.dll
# and the test peer KpTestPeer.dll ("KpDataServices.Data") with regsvr32, runs
# kp_com_bench and stops that prefix's wineserver at the end. Arguments go to
# the benchmark, e.g.
#   scripts/windows-bench.sh --benchmark_repetitions=20
# The preset is mingw32-release, the optimised DLLs that ship, for times as callers
# see them; KP_BENCH_DEBUG=1 takes the debug mingw32 preset's build instead.
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
if [ "${KP_BENCH_DEBUG:-0}" = 1 ]; then preset=mingw32; else preset=mingw32-release; fi
build=$PWD/build/$preset
prefix=$build/bench-wineprefix
trap 'scripts/lib/wine-run.sh "$prefix" --stop' EXIT

# windows-bench-vbs.sh configures and builds in this tree too: one at a time.
mkdir -p "$build"
exec 8>"$build/.bench-build.lock"
flock 8
cmake --preset "$preset"
cmake --build "$build" ${KP_JOBS:+-j "$KP_JOBS"} --target kp_com_bench
flock -u 8
scripts/lib/wine-run.sh "$prefix" --stop
rm -rf "$prefix"
scripts/lib/wine-run.sh "$prefix" --boot
for dll in KpPoolManager.dll KpTestPeer.dll; do
  scripts/lib/wine-run.sh "$prefix" regsvr32 /s "Z:$build/bin/$dll" ||
    { echo "windows-bench: regsvr32 $dll failed" >&2; exit 1; }
done
scripts/lib/wine-run.sh "$prefix" "$build/bench/com/kp_com_bench.exe" "$@"
