#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine in a prefix of its own:
#   wine-run.sh PREFIX PROGRAM [ARGS...]   runs PROGRAM (ctest's emulator)
#   wine-run.sh PREFIX --boot              only makes the prefix, if missing
#   wine-run.sh PREFIX --stop              stops that prefix's wineserver
# The prefix is made on first use, under a lock, so parallel tests share one.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8
# No Mono or Gecko installer: the tests need neither, and they would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" = --stop ]; then
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  exit 0
fi

if [ ! -f "$WINEPREFIX/.kp-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.kp-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w  # wineboot returns before the prefix has settled
    touch "$WINEPREFIX/.kp-ready"
  fi
  exec 9>&-
fi

[ "${1:-}" = --boot ] && exit 0
exec wine "$@"
