#!/usr/bin/env bash
# The pool's costs from VBScript under 32-bit Wine (not run by ctest): builds the
# mingw32 preset's component and the real data peer, makes a fresh prefix,
# registers both DLLs with regsvr32, writes private settings and a fresh SQLite
# file, and runs bench/vbscript/pool_bench.vbs (joined after kpclient.vbs) in one
# cscript run. Prints the medians and the pool / Dictionary ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/mingw32
prefix=$build/bench-wineprefix
work=$build/windows-bench-vbs
pool_dll=$build/bin/KpPoolManager.dll
peer_dll=$build/bin/KpDataServices.dll
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wine_run() { scripts/wine-run.sh "$prefix" "$@"; }

log=$(mktemp)
trap 'rm -f "$log"; scripts/wine-run.sh "$prefix" --stop' EXIT
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "windows-bench-vbs: failed: $*; the last lines of its output:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}
step cmake --preset mingw32
step cmake --build --preset mingw32 -j "${KP_JOBS:-4}" --target KpPoolManager KpDataServices kp_vbs_peer
step scripts/wine-run.sh "$prefix" --stop
rm -rf "$prefix" "$work"
step scripts/wine-run.sh "$prefix" --boot
mkdir -p "$work"
chmod 700 "$work"
step wine_run "$build/tests/com/kp_vbs_peer.exe" make "$(winpath "$work")"
chmod 600 "$work/kpsecurity.toml"
step wine_run regsvr32 /s "$(winpath "$pool_dll")"
step wine_run regsvr32 /s "$(winpath "$peer_dll")"
{
  printf 'Option Explicit\r\n'
  cat samples/vbscript/kpclient.vbs
  printf '\r\n'
  cat bench/vbscript/pool_bench.vbs
} >"$work/pool_bench.vbs"

status=0
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") KP_DATA_SOURCE=$(winpath "$work/bench.sqlite") \
  wine_run cscript //nologo "$(winpath "$work/pool_bench.vbs")" >"$work/bench.raw" 2>&1 || status=$?
tr -d '\r' <"$work/bench.raw" | tee "$work/bench.out"
# A script error ends cscript without a word, so success is the closing line.
[ "$(tail -n 1 "$work/bench.out")" = "bench complete" ] || {
  echo "windows-bench-vbs: the bench stopped early (cscript exit $status)" >&2
  exit 1
}
