#!/usr/bin/env bash
# All the tests: the unit and integration tests under ASan+UBSan, the portable
# core cross-compiled for 32-bit Windows, the release build with benchmarks, and
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== format check"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== host-debug (ASan+UBSan): build and test"
cmake --workflow --preset host-debug

echo "== portable core for 32-bit Windows (mingw-w64)"
cmake --preset mingw32-core
cmake --build --preset mingw32-core

echo "== release build with benchmarks: build and test"
cmake --workflow --preset host-release

echo "== fuzzing (bounded)"
fuzz/run_all.sh "${KP_FUZZ_SECONDS:-30}"
