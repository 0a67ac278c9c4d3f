#!/usr/bin/env bash
# Runs one VBScript suite under Wine's cscript against the registered DLLs:
#   run-suite.sh SETTINGS_MAKER KPCLIENT LIB SUITE WORKDIR PREFIX EXPECTED POOL_DLL PEER_DLL
#                [--peer-unregistered | --data-source | --settings-mode=MODE]
# SETTINGS_MAKER (kp_vbs_peer) writes a fresh private settings file, which both
# DLLs and the script's KpClient read through KP_SECURITY_SETTINGS. The pool and
# the peer are registered with regsvr32 in the prefix; with --peer-unregistered
# the peer is unregistered for the suite's run and registered again after it;
# with --data-source KP_DATA_SOURCE names a fresh SQLite file in WORKDIR (for
# the real peer, which opens it when it is created); with --settings-mode=MODE the
# settings file gets that Unix mode, which KP_SETTINGS_MODE names to the suite.
# cscript runs kpclient.vbs, LIB and SUITE joined (Wine 8's VBScript has no
# ExecuteGlobal). Fails unless the suite ends with "suite complete" after exactly
# EXPECTED passed checks and none failed: a script error ends cscript silently.
set -euo pipefail
maker=$1 kpclient=$2 lib=$3 suite=$4 work=$5 prefix=$6 expected=$7 pool_dll=$8 peer_dll=$9
mode=${10:-}
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../../scripts/wine-run.sh
winpath() { printf 'Z:%s' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" | tr / '\\'; }
regsvr32() { "$wine_run" "$prefix" regsvr32 /s "$@"; }

rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
"$wine_run" "$prefix" "$maker" make "$(winpath "$work")" >/dev/null
chmod 600 "$work/kpsecurity.toml"
settings_mode=
case $mode in
  --settings-mode=*)
    settings_mode=${mode#--settings-mode=}
    chmod "$settings_mode" "$work/kpsecurity.toml"
    ;;
esac
{
  printf 'Option Explicit\r\n'
  cat "$kpclient"
  printf '\r\n'
  cat "$lib"
  printf '\r\n'
  cat "$suite"
} >"$work/suite.vbs"

regsvr32 "$(winpath "$pool_dll")" || { echo "regsvr32 refused $pool_dll"; exit 1; }
regsvr32 "$(winpath "$peer_dll")" || { echo "regsvr32 refused $peer_dll"; exit 1; }
if [ "$mode" = --peer-unregistered ]; then
  trap 'regsvr32 "$(winpath "$peer_dll")" || echo "regsvr32 could not register $peer_dll again"' EXIT
  regsvr32 /u "$(winpath "$peer_dll")" || { echo "regsvr32 /u refused $peer_dll"; exit 1; }
fi

data_source=
[ "$mode" = --data-source ] && data_source=$(winpath "$work/data.sqlite")

status=0
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") KP_DATA_SOURCE=$data_source \
  KP_SETTINGS_MODE=$settings_mode \
  "$wine_run" "$prefix" cscript //nologo "$(winpath "$work/suite.vbs")" \
  >"$work/suite.out" 2>&1 || status=$?
tr -d '\r' <"$work/suite.out" >"$work/suite.txt"
cat "$work/suite.txt"
if [ "$(tail -n 1 "$work/suite.txt")" != "suite complete" ]; then
  echo "the VBScript suite stopped early (cscript exit $status): a script error ends it silently"
  exit 1
fi
if ! grep -qx "$expected passed, 0 failed" "$work/suite.txt"; then
  echo "the VBScript suite should pass exactly $expected checks and fail none"
  exit 1
fi
