#!/usr/bin/env bash
# The file sizes that the README's table "Windows release files" quotes, against
# the files of one release build: each must lie within 10% of the built file
# (MB: 1,000,000 bytes). A row names its files in backticks and gives a size for
# each, as a comma list, in the column of each width; an empty cell means the
# width has no such file. A name with a folder is that file under the build folder
# (and so are the names after it in its cell); any other is looked for in the
# build's bin/, then in the build folder itself (the MSI).
#   check-readme-sizes.sh PRESET [README [BUILD_DIR]]
#     PRESET: mingw32-release (the 32-bit column) or mingw64-release (the 64-bit one)
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${1:-}
readme=${2:-README.md}
build=${3:-build/$preset}
case $preset in
  mingw32-release) column=3 ;;
  mingw64-release) column=4 ;;
  *)
    echo "usage: check-readme-sizes.sh mingw32-release|mingw64-release [README [BUILD_DIR]]" >&2
    exit 2
    ;;
esac

rows=$(awk '/^### Windows release files/ { inside = 1; next }
            inside && /^#/ { exit }
            inside && /^\| `/' "$readme")
if [ -z "$rows" ]; then
  echo "check-readme-sizes: no table under \"### Windows release files\" in $readme" >&2
  exit 1
fi
checks=0 failures=0
while IFS= read -r row; do
  IFS='|' read -r -a cells <<<"$row"
  mapfile -t names < <(grep -oE '`[^`]+`' <<<"${cells[1]}" | tr -d '`')
  cell=${cells[$((column - 1))]}
  [ -n "${cell// /}" ] || continue
  IFS=',' read -r -a sizes <<<"$cell"
  if [ "${#sizes[@]}" -ne "${#names[@]}" ]; then
    echo "FAILED: the row of ${names[*]} gives ${#sizes[@]} sizes for ${#names[@]} files" >&2
    checks=$((checks + 1)) failures=$((failures + 1))
    continue
  fi
  folder=
  for i in "${!names[@]}"; do
    checks=$((checks + 1))
    name=${names[$i]}
    # A name with a folder (msi-stage/bin/X.dll) is under the build folder, and the
    # names after it in the same cell are in that folder too.
    if [[ $name == */* ]]; then
      folder=${name%/*}
      name=${name##*/}
    fi
    quoted=$(sed -nE 's/^ *([0-9]+(\.[0-9]+)?) MB *$/\1/p' <<<"${sizes[$i]}")
    if [ -z "$quoted" ]; then
      echo "FAILED: $name: '${sizes[$i]}' is not a size in MB" >&2
      failures=$((failures + 1))
      continue
    fi
    if [ -n "$folder" ]; then
      file=$build/$folder/$name
    else
      file=$build/bin/$name
      [ -f "$file" ] || file=$build/$name
    fi
    if [ ! -f "$file" ]; then
      echo "FAILED: $name: no such file in $build/${folder:-bin} or $build" >&2
      failures=$((failures + 1))
      continue
    fi
    bytes=$(stat -c %s "$file")
    built=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
    if awk -v q="$quoted" -v b="$bytes" 'BEGIN { d = q * 1e6 - b; if (d < 0) d = -d; exit !(d > 0.1 * b) }'; then
      echo "FAILED: $name: the README says $quoted MB, the build made $built MB" >&2
      failures=$((failures + 1))
    else
      echo "$name: $quoted MB quoted, $built MB built"
    fi
  done
done <<<"$rows"
if ((failures)); then
  echo "check-readme-sizes: $failures of $checks checks failed (update the table in $readme)" >&2
  exit 1
fi
echo "check-readme-sizes: 0 checks failed out of $checks"
