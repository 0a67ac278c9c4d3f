#!/usr/bin/env bash
# The main job: builds the component and its reference peer, then walks a pool
# through its typical use (kppool demo). The build's output goes to a log, shown
# only when the build fails. With --windows: scripts/lib/windows-demo.sh. Each sets up
# the machine first: the Linux demo with the host's packages alone, the Windows one
# with the whole set (toolchains, Wine, SQLite's source).
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
# --windows: the same walk from VBScript, against the Windows DLLs under Wine.
if [ "${1:-}" = --windows ]; then
  scripts/install-deps.sh
  exec scripts/lib/windows-demo.sh
fi
scripts/install-deps.sh --host
log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "run-demo: failed: $*; the last lines of its output:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}
step cmake --preset host-release
step cmake --build --preset host-release --target kppool KpPoolManager KpDataServices kpsecurity
rm -f "$log"
trap - EXIT
exec build/host-release/tools/kppool/kppool demo "$@"
