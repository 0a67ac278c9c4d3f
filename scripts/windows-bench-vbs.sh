#!/usr/bin/env bash
# The pool's costs from VBScript under 32-bit Wine (not run by ctest): builds the
# mingw32-release preset's component and the real data peer (the optimised DLLs
# that ship; KP_BENCH_DEBUG=1 takes the debug mingw32 preset's), makes a fresh
# prefix of its own (not windows-bench.sh's, so the two can run at once), registers
# both DLLs with regsvr32, writes private settings and a fresh SQLite file, and
# runs bench/vbscript/pool_bench.vbs (joined after kpclient.vbs) in one cscript
# run. Prints the medians, the empty loop's, and the pool / Dictionary ratio gross
# and net of the loop.
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
name=windows-bench-vbs
if [ "${KP_BENCH_DEBUG:-0}" = 1 ]; then preset=mingw32; else preset=mingw32-release; fi
prefix=$PWD/build/$preset/bench-vbs-wineprefix
work=$PWD/build/$preset/windows-bench-vbs
# shellcheck source=scripts/lib/windows-script-env.sh
. scripts/lib/windows-script-env.sh

prepare_prefix
join_script bench/vbscript/pool_bench.vbs "$work/pool_bench.vbs"
echo "windows-bench-vbs: the $preset build's DLLs, $build/bin"

status=0
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") KP_DATA_SOURCE=$(winpath "$work/bench.sqlite") \
  wine_run cscript //nologo "$(winpath "$work/pool_bench.vbs")" >"$work/bench.raw" 2>&1 || status=$?
tr -d '\r' <"$work/bench.raw" | tee "$work/bench.out"
# A script error ends cscript without a word, so success is the closing line.
[ "$(tail -n 1 "$work/bench.out")" = "bench complete" ] || {
  echo "windows-bench-vbs: the bench stopped early (cscript exit $status)" >&2
  exit 1
}
