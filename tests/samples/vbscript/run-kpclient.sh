#!/usr/bin/env bash
# Runs the VBScript client's suite under Wine against the component's C++ side:
#   run-suite.sh PEER KPCLIENT SUITE WORKDIR PREFIX EXPECTED
# kp_vbs_peer makes settings, cipher texts and challenges; cscript runs kpclient.vbs
# joined with the suite (Wine 8's VBScript has no ExecuteGlobal); kp_vbs_peer checks
# what the script wrote. Fails unless the suite ends with "suite complete" after
# exactly EXPECTED passed checks and none failed, and the C++ checks pass.
set -euo pipefail
peer=$1 kpclient=$2 suite=$3 work=$4 prefix=$5 expected=$6
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../../scripts/wine-run.sh
winpath() { printf 'Z:%s' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" | tr / '\\'; }

rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
"$wine_run" "$prefix" "$peer" make "$(winpath "$work")"
chmod 600 "$work/kpsecurity.toml"
{
  printf 'Option Explicit\r\n'
  cat "$kpclient"
  printf '\r\n'
  cat "$suite"
} >"$work/kpclient_suite.vbs"

status=0
KP_SECURITY_SETTINGS=$(winpath "$work/kpsecurity.toml") \
  "$wine_run" "$prefix" cscript //nologo "$(winpath "$work/kpclient_suite.vbs")" \
  "$(winpath "$work")" >"$work/suite.out" 2>&1 || status=$?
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
"$wine_run" "$prefix" "$peer" check "$(winpath "$work")"
