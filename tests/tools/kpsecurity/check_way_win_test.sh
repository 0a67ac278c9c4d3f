#!/usr/bin/env bash
# kpsecurity.exe check under Wine on a settings file reached by one way of folders
# and links (tests/support/settings_way.sh):
#   check_way_win_test.sh CASE WINE_RUN PREFIX KPSECURITY_EXE WORKROOT
# A refused way gives exit 1 and the rule's line, as on Linux, with the fix; a
# trusted one, exit 0. Exit 77 (skipped) when the case needs root.
set -euo pipefail
case_name=$1 wine_run=$2 prefix=$3 exe=$4 root=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../support/settings_way.sh
. "$here/../../support/settings_way.sh"
work="$root/$case_name"
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
win() { printf 'Z:%s' "${1//\//\\}"; }

"$wine_run" "$prefix" "$exe" keygen --out "$(win "$work/kpsecurity.toml")" 2>/dev/null
status=0
settings_way "$case_name" "$work" "$work/kpsecurity.toml" >"$work/way.txt" || status=$?
if [ "$status" = 77 ]; then
  echo "skipped: only root can lay out another user's folder or link"
  exit 77
fi
[ "$status" = 0 ] || exit 1
file=$(win "$(head -n 1 "$work/way.txt")")
refusal=$(sed -n 2p "$work/way.txt")

status=0
"$wine_run" "$prefix" "$exe" check --settings "$file" >"$work/check.raw" 2>&1 || status=$?
tr -d '\r' <"$work/check.raw" >"$work/check.out"
cat "$work/check.out"
if [ -z "$refusal" ]; then
  [ "$status" = 0 ] || { echo "FAILED: exit $status, expected 0"; exit 1; }
  grep -qxF "$file: valid" "$work/check.out" || { echo "FAILED: no line \"$file: valid\""; exit 1; }
else
  [ "$status" = 1 ] || { echo "FAILED: exit $status, expected 1"; exit 1; }
  grep -qxF "$file: $refusal" "$work/check.out" ||
    { echo "FAILED: no line \"$file: $refusal\""; exit 1; }
fi
echo "$case_name: passed"
