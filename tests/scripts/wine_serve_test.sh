#!/usr/bin/env bash
# wine-run.sh --serve in a fresh prefix of the test's own: its wineserver stays up
# while no program runs, and a program run in the prefix ends with its output
# closed, as ctest needs, though the server and its session live on. The prefix
# (a good gigabyte) is removed at the end.
#   wine_serve_test.sh WORKDIR
set -euo pipefail
run=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/wine-run.sh
work=$1
prefix=$work/wineprefix
"$run" "$prefix" --stop
rm -rf "$work"
mkdir -p "$work"
trap '"$run" "$prefix" --stop; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$run" "$prefix" --serve
# wineserver -w returns once the prefix's server has quit; a served one does not.
status=0
WINEPREFIX=$prefix timeout 5 wineserver -w || status=$?
[ "$status" = 124 ] || fail "the wineserver quit with no program running (wineserver -w: exit $status)"

# The session's services run already (started by --serve with no output): a test's
# program that started them would lend them its output for the life of the server.
session() {
  local pid
  for pid in $(pgrep -f 'C:\\windows\\system32\\services\.exe' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" &&
      tr '\0' ' ' <"/proc/$pid/cmdline" && echo
  done
  return 0
}
session >"$work/session.txt"
grep -q 'services\.exe' "$work/session.txt" || fail "no services.exe runs in the served prefix"

# The reader of the program's output ends when nothing holds the output open any more.
mkfifo "$work/out.fifo"
cat "$work/out.fifo" >"$work/out.txt" &
reader=$!
"$run" "$prefix" cmd /c echo served >"$work/out.fifo"
for _ in $(seq 20); do
  kill -0 "$reader" 2>/dev/null || break
  sleep 1
done
if kill -0 "$reader" 2>/dev/null; then
  fail "20 s after the program ended, its output is still held open (by the session's programs)"
  kill "$reader"
fi
[ "$(tr -d '\r' <"$work/out.txt")" = served ] || fail "the program printed '$(cat "$work/out.txt")'"

status=0
WINEPREFIX=$prefix timeout 5 wineserver -w || status=$?
[ "$status" = 124 ] || fail "the wineserver quit after the program ended (wineserver -w: exit $status)"

if [ "$failures" -ne 0 ]; then
  echo "wine_serve_test: $failures check(s) failed" >&2
  exit 1
fi
echo "wine_serve_test: the served prefix kept its server, and the program's output closed when it ended"
