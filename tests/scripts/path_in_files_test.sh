#!/usr/bin/env bash
# files_naming_path (scripts/lib/path-in-files.sh), which the deb check uses to
# prove the installed files name no build folder: a whole path is found, in text
# and among binary bytes, and a path that merely contains the folder's name is not.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/path-in-files.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# One case a line: the folder looked for | what the file holds (printf format) | found?
while IFS='|' read -r path content want; do
  [ -n "$path" ] || continue
  f=$work/case
  # shellcheck disable=SC2059
  printf "$content" >"$f"
  if [ -n "$(files_naming_path "$path" "$f")" ]; then got=yes; else got=no; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: looking for '$path' in '$content': found $got, expected $want" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
/src|KPPOOL\0../../src/component/libKpPoolManager.so\0|no
/src|/home/u/src/component/lib.so|no
/src|/srcs/lib.so|no
/src|/src.old|no
/src|\0/src/component/libKpPoolManager.so\0|yes
/src|\377\001/src\0|yes
/src|path=/src|yes
/src|"/src/build"|yes
/src|/src|yes
/src|line\n/src/x\nline|yes
/opt/kp pool/src|\0/opt/kp pool/src/build/host-release\0|yes
/opt/kp pool/src|/opt/kp pool/srcs|no
/opt/kp pool/src|/opt/kp/src|no
/tmp/a+b.c|/tmp/aab.c/x|no
/tmp/a+b.c|/tmp/aab_c/x|no
/tmp/a+b.c|\0/tmp/a+b.c/x|yes
/w/[x]|/w/x/y|no
/w/[x]|/w/[x]/y|yes
CASES

# Folders are searched through, and only the files that name it are printed.
mkdir -p "$work/tree/usr/bin" "$work/tree/usr/lib"
printf 'a\0/src/lib.so\0' >"$work/tree/usr/bin/names"
printf 'a\0../../src/lib.so\0' >"$work/tree/usr/lib/relative"
got=$(files_naming_path /src "$work/tree")
if [ "$got" != "$work/tree/usr/bin/names" ]; then
  echo "FAIL: in a folder, printed '$got'" >&2
  failures=$((failures + 1))
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "path-in-files: all cases passed"
