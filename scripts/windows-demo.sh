#!/usr/bin/env bash
# The walk-through on Windows (run-demo.sh --windows): builds the mingw32 preset's
# component and peer, makes a fresh 32-bit Wine prefix, registers both DLLs with
# regsvr32, writes a private settings file, and runs samples/vbscript/demo.vbs
# (joined after kpclient.vbs) in cscript, printing its steps. The data-access peer
# is the test peer, KpTestPeer.dll, registered as "KpDataServices.Data".
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/mingw32
prefix=$build/demo-wineprefix
work=$build/windows-demo
pool_dll=$build/bin/KpPoolManager.dll
peer_dll=$build/bin/KpTestPeer.dll
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wine_run() { scripts/wine-run.sh "$prefix" "$@"; }

log=$(mktemp)
trap 'rm -f "$log"; scripts/wine-run.sh "$prefix" --stop' EXIT
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "windows-demo: failed: $*; the last lines of its output:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}
step cmake --preset mingw32
step cmake --build --preset mingw32 -j "${KP_JOBS:-4}" --target KpPoolManager KpTestPeer kp_vbs_peer
step scripts/wine-run.sh "$prefix" --stop
rm -rf "$prefix" "$work"
step scripts/wine-run.sh "$prefix" --boot
mkdir -p "$work"
chmod 700 "$work"
# kp_vbs_peer writes fresh settings (and cipher samples the demo does not read).
step wine_run "$build/tests/com/kp_vbs_peer.exe" make "$(winpath "$work")"
chmod 600 "$work/kpsecurity.toml"
step wine_run regsvr32 /s "$(winpath "$pool_dll")"
step wine_run regsvr32 /s "$(winpath "$peer_dll")"
{
  printf 'Option Explicit\r\n'
  cat samples/vbscript/kpclient.vbs
  printf '\r\n'
  cat samples/vbscript/demo.vbs
} >"$work/demo.vbs"

echo "Windows demo under 32-bit Wine: a pool of KpDataServices.Data objects, driven from VBScript"
echo "   prefix    $prefix"
echo "   settings  $work/kpsecurity.toml (mode 0600)"
echo "   libraries $pool_dll, $peer_dll (registered by regsvr32)"
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") \
  wine_run cscript //nologo "$(winpath "$work/demo.vbs")" 2>&1 | tr -d '\r' | tee "$work/demo.out"
# A script error ends cscript without a word, so success is the closing line.
grep -q '^All [0-9]* steps went as expected\.$' "$work/demo.out" || {
  echo "windows-demo: the walk-through did not complete" >&2
  exit 1
}
