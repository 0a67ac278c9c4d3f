#!/usr/bin/env bash
# The walk-through on Windows (run-demo.sh --windows): builds the mingw32 preset's
# component and peer, makes a fresh 32-bit Wine prefix, registers both DLLs with
# regsvr32, writes a private settings file, and runs samples/vbscript/demo.vbs
# (the build joins kpclient.vbs and demo_walk.vbs into it, as it is installed) in
# cscript, printing its steps. The data-access peer
# is the real one, KpDataServices.dll, over an SQLite file that stays from run to
# run in build/mingw32/windows-demo-data, as kppool demo keeps its own.
set -euo pipefail
. "$(dirname "$0")/fail-trap.sh"
cd "$(dirname "$0")/../.."
name=windows-demo
prefix=$PWD/build/mingw32/demo-wineprefix
work=$PWD/build/mingw32/windows-demo
data=$PWD/build/mingw32/windows-demo-data
# shellcheck source=scripts/lib/windows-script-env.sh
. scripts/lib/windows-script-env.sh
# The set-up lines in the script's columns.
show() { printf '      %-30s %s\n' "$1" "$2"; }

prepare_prefix
mkdir -p "$data"
chmod 700 "$data"
step cmake --build --preset "$preset" --target kp_demo_script
demo=$build/samples/vbscript/demo.vbs

echo "kppool demo on Windows: a pool of KpDataServices.Data objects, driven late bound by member name from VBScript"
echo
echo "Set-up in $work"
show "Wine prefix" "$prefix (fresh, 32-bit)"
show "settings" "$work/kpsecurity.toml (created with fresh keys, mode 0600)"
show "registration" "regsvr32 in the prefix"
show "  KpPoolManager.Pool" "registered: $pool_dll"
show "  KpDataServices.Data" "registered: $peer_dll"
status=0
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") KP_DATA_SOURCE=$(winpath "$data/demo.sqlite") \
  wine_run cscript //nologo "$(winpath "$demo")" >"$work/demo.raw" 2>&1 || status=$?
tr -d '\r' <"$work/demo.raw" | tee "$work/demo.out"
# A script error ends cscript without a word, so success is the closing line.
grep -q '^All [0-9]* steps went as expected ([0-9.]* ms)\.$' "$work/demo.out" || {
  echo "windows-demo: the walk-through did not complete (cscript exit $status)" >&2
  exit 1
}
