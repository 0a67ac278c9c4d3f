#!/usr/bin/env bash
# Runs one VBScript suite under Wine's cscript:
#   run-suite.sh SETTINGS_MAKER KPCLIENT LIB SUITE WORKDIR PREFIX [POOL_DLL PEER_DLL
#                [--peer-unregistered | --data-source | --settings-mode=MODE |
#                 --settings-way=CASE]]
#   run-suite.sh SETTINGS_MAKER KPCLIENT LIB SUITE WORKDIR PREFIX --cipher-peer
# SETTINGS_MAKER (kp_vbs_peer) writes a fresh private settings file in WORKDIR,
# which the DLLs and the script's KpClient read through KP_SECURITY_SETTINGS.
# cscript runs kpclient.vbs, LIB (suite_lib.vbs: the checks and their count) and
# SUITE joined (Wine 8's VBScript has no ExecuteGlobal), with WORKDIR as its
# argument. Against the DLLs, the pool and the peer are registered with regsvr32
# in the prefix first; with --peer-unregistered the peer is unregistered for the
# suite's run and registered again after it; with --data-source KP_DATA_SOURCE
# names a fresh SQLite file in WORKDIR (for the real peer, which opens it when it
# is created); with --settings-mode=MODE the settings file gets that Unix mode,
# which KP_SETTINGS_MODE names to the suite; with --settings-way=CASE it is moved
# onto a way of folders and links (tests/support/settings_way.sh), and
# KP_SETTINGS_BINDS says whether the pool must take it (exit 77 when the case
# cannot be laid out by this user). With --cipher-peer the suite trades
# texts with SETTINGS_MAKER through WORKDIR, which then checks what it wrote.
# Fails unless the suite ends with "suite complete" after a count of passed checks
# and none failed: a script error ends cscript silently.
set -euo pipefail
maker=$1 kpclient=$2 lib=$3 suite=$4 work=$5 prefix=$6
pool_dll= peer_dll= mode=
if [ "${7:-}" = --cipher-peer ]; then
  mode=--cipher-peer
elif [ $# -ge 8 ]; then
  pool_dll=$7 peer_dll=$8 mode=${9:-}
fi
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../../scripts/lib/wine-run.sh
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
settings_file=$work/kpsecurity.toml settings_binds=
if [[ $mode == --settings-way=* ]]; then
  # shellcheck source=../../support/settings_way.sh
  . "$here/../../support/settings_way.sh"
  way_status=0
  settings_way "${mode#--settings-way=}" "$work" "$settings_file" >"$work/way.txt" || way_status=$?
  if [ "$way_status" = 77 ]; then
    echo "skipped: only root can lay out another user's folder or link"
    exit 77
  fi
  [ "$way_status" = 0 ] || exit 1
  settings_file=$(head -n 1 "$work/way.txt")
  settings_binds=$([ "$(wc -l <"$work/way.txt")" = 1 ] && echo yes || echo no)
fi
{
  printf 'Option Explicit\r\n'
  cat "$kpclient"
  printf '\r\n'
  cat "$lib"
  printf '\r\n'
  cat "$suite"
} >"$work/suite.vbs"

if [ -n "$pool_dll" ]; then
  regsvr32 "$(winpath "$pool_dll")" || { echo "regsvr32 refused $pool_dll"; exit 1; }
  regsvr32 "$(winpath "$peer_dll")" || { echo "regsvr32 refused $peer_dll"; exit 1; }
fi
if [ "$mode" = --peer-unregistered ]; then
  trap 'regsvr32 "$(winpath "$peer_dll")" || echo "regsvr32 could not register $peer_dll again"' EXIT
  regsvr32 /u "$(winpath "$peer_dll")" || { echo "regsvr32 /u refused $peer_dll"; exit 1; }
fi

data_source=
[ "$mode" = --data-source ] && data_source=$(winpath "$work/data.sqlite")

status=0
KP_SECURITY_SETTINGS=$(winpath "$settings_file") KP_DATA_SOURCE=$data_source \
  KP_SETTINGS_MODE=$settings_mode KP_SETTINGS_BINDS=$settings_binds \
  "$wine_run" "$prefix" cscript //nologo "$(winpath "$work/suite.vbs")" "$(winpath "$work")" \
  >"$work/suite.out" 2>&1 || status=$?
tr -d '\r' <"$work/suite.out" >"$work/suite.txt"
cat "$work/suite.txt"
if [ "$(tail -n 1 "$work/suite.txt")" != "suite complete" ]; then
  echo "the VBScript suite stopped early (cscript exit $status): a script error ends it silently"
  exit 1
fi
if ! grep -qx "[1-9][0-9]* passed, 0 failed" "$work/suite.txt"; then
  echo "the VBScript suite should pass its checks and fail none"
  exit 1
fi
if [ "$mode" = --cipher-peer ]; then
  "$wine_run" "$prefix" "$maker" check "$(winpath "$work")"
fi
