#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own:
#   wine-run.sh [--arch win32|win64] PREFIX PROGRAM [ARGS...]   runs PROGRAM (ctest's emulator)
#   wine-run.sh [--arch win32|win64] PREFIX --boot              only makes the prefix, if missing
#   wine-run.sh [--arch win32|win64] PREFIX --serve             makes the prefix, if missing, and
#                                                               keeps one wineserver for it, its
#                                                               session started, until --stop
#   wine-run.sh [--arch win32|win64] PREFIX --stop              stops that prefix's wineserver
# The prefix's architecture comes from --arch, else from KP_WINEARCH (the mingw64
# preset sets it for its build and tests), else win32.
# The prefix is made on first use, under a lock, so parallel tests share one.
set -euo pipefail
. "$(dirname "$0")/fail-trap.sh"
arch=${KP_WINEARCH:-win32}
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
case $arch in
  win32) loader=wine ;;
  # Debian's wine wrapper always picks the 32-bit loader, which cannot make or run
  # a 64-bit prefix.
  win64) loader=/usr/lib/wine/wine64 ;;
  *)
    echo "wine-run.sh: unknown architecture '$arch' (win32 or win64)" >&2
    exit 2
    ;;
esac
prefix=$1
shift
# Wine takes only an absolute prefix; a relative one is the caller's own folder's.
case $prefix in
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac
export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all LC_ALL=C.UTF-8
# No Mono or Gecko installer: the tests need neither, and they would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" = --stop ]; then
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  exit 0
fi

# Wine's automatic debugger off: a program that crashes then ends at once with the
# exception's code, never with status 0 after winedbg has looked at it (a prefix
# made before this was set gets it too).
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
if [ ! -f "$WINEPREFIX/.kp-ready" ] || [ ! -f "$WINEPREFIX/.kp-no-debugger" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.kp-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$loader" wineboot -i >/dev/null 2>&1
    wineserver -w  # wineboot returns before the prefix has settled
    touch "$WINEPREFIX/.kp-ready"
  fi
  if [ ! -f "$WINEPREFIX/.kp-no-debugger" ]; then
    views=(/reg:32)
    [ "$arch" = win64 ] && views+=(/reg:64)
    for view in "${views[@]}"; do
      "$loader" reg add "$aedebug" /v Debugger /t REG_SZ /d '' /f "$view" >/dev/null 2>&1
      "$loader" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f "$view" >/dev/null 2>&1
    done
    wineserver -w
    touch "$WINEPREFIX/.kp-no-debugger"
  fi
  exec 9>&-
fi

[ "${1:-}" = --boot ] && exit 0

if [ "${1:-}" = --serve ]; then
  # Debian's wineserver quits the moment its prefix runs no program (it is always
  # started with -p0), and the next program starts a new one, with a new session
  # (services, desktop). Under load, programs that follow each other in a shared
  # prefix then keep meeting a server that is shutting its session down. One
  # persistent server for the whole run avoids that; a server of the prefix that
  # is still running (its programs ending) is given time to quit first.
  # Started here, the server holds no program's output: one started by a program
  # keeps that program's error output open (it closes only its input and output
  # when it detaches), and ctest waits for a test's output to close.
  started=0
  for _ in 1 2 3 4 5; do
    if wineserver -p </dev/null >/dev/null 2>&1; then
      started=1
      break
    fi
    timeout 30 wineserver -w || true
  done
  if [ $started = 0 ]; then
    echo "wine-run.sh: no persistent wineserver could be started for $WINEPREFIX" >&2
    exit 1
  fi
  # So do the session's programs (services, desktop) with the output of the program
  # that starts them, and they live as long as the server: started here, by a
  # program of no output, they hold none of a test's.
  "$loader" cmd /c exit </dev/null >/dev/null 2>&1
  exit 0
fi
exec "$loader" "$@"
