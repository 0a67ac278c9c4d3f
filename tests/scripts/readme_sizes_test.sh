#!/usr/bin/env bash
# check-readme-sizes.sh against a scratch README and build folder: sizes within 10%
# pass, one further off, a missing file or a row short of sizes fails, and a row
# with an empty cell is not asked of that width.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/check-readme-sizes.sh
. "$(dirname "$0")/case_lib.sh"
mkdir -p "$work/build/bin"
truncate -s 1700000 "$work/build/bin/A.dll"
truncate -s 2000000 "$work/build/bin/a.exe"
truncate -s 3000000 "$work/build/bin/b.exe"
truncate -s 3600000 "$work/build/P-x86.msi"

# readme ROWS...: a README whose table holds ROWS, then another section.
readme() {
  {
    printf '# X\n\n### Windows release files\n\n| file | 32-bit | 64-bit | |\n|---|---|---|---|\n'
    printf '%s\n' "$@"
    printf '\n### Next\n\n| `A.dll` | 99 MB | 99 MB | not this table |\n'
  } >"$work/README.md"
}
run() { "$script" "$1" "$work/README.md" "$work/build" >"$work/out" 2>&1 && status=0 || status=$?; }

case=within
readme '| `A.dll` | 1.6 MB | | the component |' '| `a.exe`, `b.exe` | 2.2 MB, 2.8 MB | | tools |' \
  '| `P-x86.msi` | 3.6 MB | | the installer |' '| `P-x64.msi` | | 3.3 MB | the other one |'
run mingw32-release
[ "$status" = 0 ] || fail "status $status: $(cat "$work/out")"
grep -qx 'check-readme-sizes: 0 checks failed out of 4' "$work/out" || fail "$(cat "$work/out")"

case=folders
mkdir -p "$work/build/stage/bin"
truncate -s 1000000 "$work/build/stage/bin/a.exe"
truncate -s 1500000 "$work/build/stage/bin/b.exe"
readme '| `stage/bin/a.exe`, `b.exe` | 1.0 MB, 1.5 MB | | staged |' '| `stage/notes` | | | no size |'
run mingw32-release
[ "$status" = 0 ] || fail "status $status: $(cat "$work/out")"
grep -qx 'check-readme-sizes: 0 checks failed out of 2' "$work/out" || fail "$(cat "$work/out")"

case=off
readme '| `A.dll` | 1.5 MB | | 12% off |'
run mingw32-release
[ "$status" = 1 ] || fail "status $status"
grep -q 'A.dll: the README says 1.5 MB, the build made 1.7 MB' "$work/out" || fail "$(cat "$work/out")"

case=missing
readme '| `C.dll` | 1.7 MB | 1.7 MB | |'
run mingw64-release
[ "$status" = 1 ] || fail "status $status"
grep -q 'C.dll: no such file' "$work/out" || fail "$(cat "$work/out")"

case=short
readme '| `a.exe`, `b.exe` | 2.0 MB | | |'
run mingw32-release
[ "$status" = 1 ] || fail "status $status"
grep -q 'gives 1 sizes for 2 files' "$work/out" || fail "$(cat "$work/out")"

case=no-table
printf '# X\n' >"$work/README.md"
run mingw32-release
[ "$status" = 1 ] || fail "status $status"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "check-readme-sizes: all cases passed"
