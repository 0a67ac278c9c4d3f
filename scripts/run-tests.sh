#!/usr/bin/env bash
# All the tests: the direction of the layers (includes and target graph), the unit
# and integration tests under ASan+UBSan, the core and the COM binding
# cross-compiled for 32- and 64-bit Windows and tested under Wine (debug, then the
# release DLLs that ship), the release build with benchmarks, its Debian package,
# and each fuzz target for a bounded time.
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Builds and test runs follow the cores this run may use (nproc: those taskset
# leaves it): ninja by itself, ctest through this, up to the 8 tests at once that
# the host suites were shaped for.
cores=$(nproc)
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((cores < 8 ? cores : 8))}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== format check"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== layers: the direction of the includes; the target graph without cycles, no core library linking a binding (configure only)"
scripts/check-layers.sh
scripts/check-target-graph.sh --preset host-debug mingw32

echo "== host-debug (ASan+UBSan): build and test"
cmake --workflow --preset host-debug | tee -a "$log"

echo "== clang-tidy"
scripts/clang-tidy.sh build/host-debug

echo "== 32-bit Windows (mingw-w64): core and COM binding, tests under Wine"
scripts/windows-tests.sh | tee -a "$log"

echo "== 64-bit Windows (mingw-w64): the same, under 64-bit Wine"
scripts/windows64-tests.sh | tee -a "$log"

echo "== 32- and 64-bit Windows, release (the DLLs that ship): the same tests"
scripts/windows-tests.sh mingw32-release | tee -a "$log"
scripts/windows-tests.sh mingw64-release | tee -a "$log"
echo "== both widths in one 64-bit Wine prefix: the two packages side by side, and regsvr32 of both"
scripts/msi-both-widths-tests.sh | tee -a "$log"

echo "== release build with benchmarks: build and test"
cmake --workflow --preset host-release | tee -a "$log"

echo "== Debian package: fields, files, the installed tools (unpacked, then apt-get in an overlay)"
scripts/deb-tests.sh --apt | tee -a "$log"

echo "== fuzzing (bounded)"
fuzz/run_all.sh "${KP_FUZZ_SECONDS:-30}" | tee -a "$log"

# Every step above stops the run when it fails, so reaching here means all passed.
tests=$(grep -oE 'tests passed, 0 tests failed out of [0-9]+|0 checks failed out of [0-9]+' "$log" |
  awk '{s += $NF} END {print s + 0}')
fuzzers=$(grep -cE '^Done [0-9]+ runs' "$log" || true)
echo "summary: $((tests + fuzzers)) passed, 0 failed"
