#!/usr/bin/env bash
# The direction of the source tree's #includes: component -> pool -> security ->
# platform, each layer reaching only those below it, and the two bindings under
# src/platform reaching neither each other nor anything above the platform. The
# portable core (src/platform/*.h|cpp at the top level, src/security, src/pool)
# includes standard C++ headers, Boost's and toml++'s only: no system header
# (windows.h, unistd.h, sys/..., dlfcn.h, ...) and no header of a binding. Prints
# each include that breaks a rule, with its file and line; fails when there is one.
# Also keeps each product source file (the C++ of src, tools, peers and packaging;
# not tests, benchmarks or fuzzers) to one idea, at most kMaxLines lines: fails,
# naming each file over.
#   check-layers.sh [ROOT]      (ROOT: the source tree, by default this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if [ ! -d "$root/src" ]; then
  echo "check-layers.sh: no src folder in $root" >&2
  exit 2
fi
cd "$root"

# One line per include: FILE:LINE:KIND:NAME, KIND being " for "..." and < for <...>.
includes() {
  find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.in' \) -print |
    LC_ALL=C sort |
    while IFS= read -r file; do
      awk -v file="$file" '
        match($0, /^[ \t]*#[ \t]*include[ \t]*["<][^">]*[">]/) {
          text = substr($0, RSTART, RLENGTH)
          kind = text ~ /"/ ? "\"" : "<"
          sub(/^[^"<]*["<]/, "", text)
          sub(/[">]$/, "", text)
          print file ":" FNR ":" kind ":" text
        }' "$file"
    done
}

# The reason an include in file breaks a rule, or nothing when it keeps them.
verdict() {
  local file=$1 kind=$2 name=$3
  local layer core=no
  case $file in
    src/platform/com/*) layer=com ;;
    src/platform/host/*) layer=host ;;
    src/platform/*/*) layer=platform-other ;;
    src/platform/*) layer=platform core=yes ;;
    src/security/*) layer=security core=yes ;;
    src/pool/*) layer=pool core=yes ;;
    src/component/*) layer=component ;;
    *) layer=other ;;
  esac
  if [ "$kind" = '"' ]; then
    case $name in
      ../* | */../* | ./*)
        echo "a relative include, which hides the layer it reaches"
        return
        ;;
    esac
    case $layer:$name in
      com:* | host:* | platform*:*)
        case $name in
          pool/* | security/* | component/*)
            echo "the platform reaches ${name%%/*}, above it"
            return
            ;;
        esac
        ;;
      security:pool/* | security:component/*)
        echo "security reaches ${name%%/*}, above it"
        return
        ;;
      pool:component/*)
        echo "the pool reaches the component, above it"
        return
        ;;
    esac
    case $layer:$name in
      com:platform/host/*) echo "the COM binding reaches the host binding" && return ;;
      host:platform/com/*) echo "the host binding reaches the COM binding" && return ;;
    esac
    if [ $core = yes ]; then
      case $name in
        platform/com/* | platform/host/*)
          echo "the portable core reaches a binding"
          return
          ;;
        kp/KpPoolManager_h.h)
          echo "the portable core includes the Windows header that widl writes"
          return
          ;;
      esac
    fi
  elif [ $core = yes ]; then
    # Standard C++ headers have neither a dot nor a folder; Boost and toml++ are
    # portable libraries of their own.
    case $name in
      boost/* | toml++/*) ;;
      *.* | */*) echo "the portable core includes a platform header" ;;
    esac
  fi
}

# The largest product source file: one past it holds more than one idea.
kMaxLines=600

# One line per product C++ source: FILE:LINES.
productSizes() {
  local folders=() folder
  for folder in src tools peers packaging; do
    [ -d "$folder" ] && folders+=("$folder")
  done
  find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) \
    -print | LC_ALL=C sort | while IFS= read -r file; do
    echo "$file:$(wc -l <"$file")"
  done
}

failures=0
while IFS=: read -r file lines; do
  if [ "$lines" -gt $kMaxLines ]; then
    echo "$file: $lines lines, over the $kMaxLines a product source file may hold" >&2
    failures=$((failures + 1))
  fi
done < <(productSizes)
oversized=$failures

while IFS=: read -r file line kind name; do
  reason=$(verdict "$file" "$kind" "$name")
  if [ -n "$reason" ]; then
    if [ "$kind" = '"' ]; then shown="\"$name\""; else shown="<$name>"; fi
    echo "$file:$line: #include $shown: $reason" >&2
    failures=$((failures + 1))
  fi
done < <(includes)
if [ $failures -gt 0 ]; then
  [ $oversized -eq 0 ] || echo "check-layers.sh: $oversized product file(s) over $kMaxLines lines" >&2
  [ $failures -eq $oversized ] ||
    echo "check-layers.sh: $((failures - oversized)) include(s) against the direction of the layers" >&2
  exit 1
fi
echo "check-layers.sh: every include of src keeps the direction of the layers, and no product" \
  "file is over $kMaxLines lines"
