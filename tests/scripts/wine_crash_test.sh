#!/usr/bin/env bash
# A program that crashes under Wine fails, in every way it may crash:
#   wine_crash_test.sh WINE_RUN PREFIX CRASH_EXE
# Each run must end with a status other than 0, at once: no debugger looks at it
# (winedbg, Wine's automatic one, prints a backtrace and may end the program
# with status 0).
set -euo pipefail
wine_run=$1 prefix=$2 exe=$3
failures=0
for how in null-write stack-overflow thread; do
  status=0
  timeout 60 "$wine_run" "$prefix" "$exe" "$how" >"$prefix.crash-$how.out" 2>&1 || status=$?
  echo "--- $how (exit $status)"
  cat "$prefix.crash-$how.out"
  if [ "$status" = 0 ]; then
    echo "FAILED: $how: the crash ended with status 0"
    failures=$((failures + 1))
  fi
  if [ "$status" = 124 ]; then
    echo "FAILED: $how: the crashed program did not end within 60 seconds"
    failures=$((failures + 1))
  fi
  if grep -q 'Backtrace:' "$prefix.crash-$how.out"; then
    echo "FAILED: $how: a debugger looked at the crash"
    failures=$((failures + 1))
  fi
done
rm -f "$prefix".crash-*.out
[ "$failures" = 0 ] || exit 1
echo "every crash failed"
