#!/usr/bin/env bash
# Fetches Google Benchmark's sources from Debian's source package for the Windows
# build, which Debian ships no mingw build of:
#   fetch-benchmark.sh CACHE VERSION PATCH
# runs `apt-get source benchmark` into CACHE (Debian's own patches applied), applies
# PATCH (the win32-thread toolchain has no std::mutex, std::condition_variable or
# std::thread), and leaves the library's include/ and src/ and its LICENSE in
# CACHE/benchmark-VERSION. Skipped when that folder is complete and was made with
# the same PATCH. Fails when the source is another upstream version than VERSION:
# the build lists its files.
set -euo pipefail
. "$(dirname "$0")/fail-trap.sh"
mkdir -p "$1"
cache=$(cd "$1" && pwd)
version=$2
patch_file=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
out=$cache/benchmark-$version
stamp=$(sha256sum "$patch_file" | cut -d' ' -f1)
if [ "$(cat "$out/.kp-complete" 2>/dev/null)" = "$stamp" ]; then
  # Up to date: newer than the patch, so the build does not ask again.
  find "$out/src" "$out/include" -type f -exec touch {} +
  exit 0
fi
fail() {
  echo "fetch-benchmark: $*" >&2
  exit 1
}
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
command -v patch >/dev/null || fail "patch is missing (package patch)"

work=$(mktemp -d "$cache/benchmark-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get source -qq benchmark >fetch.log 2>&1; then
  cat fetch.log >&2
  fail "apt-get source benchmark failed; the deb-src entry is added by scripts/install-deps.sh"
fi
src=$(find . -maxdepth 1 -mindepth 1 -type d -name 'benchmark-*' | head -n 1)
[ -n "$src" ] || fail "apt-get source left no benchmark-* folder"
got=${src#./benchmark-}
[ "$got" = "$version" ] ||
  fail "Debian's source package is Google Benchmark $got, but the build expects $version (cmake/benchmark_mingw.cmake)"
patch -d "$src" -p1 --quiet --no-backup-if-mismatch <"$patch_file" >patch.log 2>&1 ||
  { cat patch.log >&2; fail "$(basename "$patch_file") does not apply to Google Benchmark $version"; }

mkdir -p "$out.tmp"
cp -r "$src/include" "$src/src" "$src/LICENSE" "$out.tmp/"
echo "$stamp" >"$out.tmp/.kp-complete"
rm -rf "$out"
mv "$out.tmp" "$out"
