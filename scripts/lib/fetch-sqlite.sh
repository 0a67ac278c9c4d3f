#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package
# for the Windows build, which Debian ships no SQLite for:
#   fetch-sqlite.sh CACHE VERSION
# fetches the source with `apt-get source sqlite3` into CACHE, runs its own
# configure and `make sqlite3.c` (needs tclsh), and leaves the two files in
# CACHE/sqlite-VERSION. Skipped when they are already there. Fails when the source
# is another upstream version than VERSION: the build expects exactly that one.
set -euo pipefail
. "$(dirname "$0")/fail-trap.sh"
mkdir -p "$1"
cache=$(cd "$1" && pwd)
version=$2
out=$cache/sqlite-$version
if [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ]; then
  exit 0
fi
fail() {
  echo "fetch-sqlite: $*" >&2
  exit 1
}
command -v tclsh >/dev/null || fail "tclsh is missing (package tcl; see scripts/install-deps.sh)"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"

# The source's make takes no blank in its paths, and the cache's may hold one
# (a checkout in "/home/me/my projects"): the work goes on under /tmp.
work=$(mktemp -d /tmp/kp-sqlite-fetch.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get source -qq sqlite3 >fetch.log 2>&1; then
  cat fetch.log >&2
  fail "apt-get source sqlite3 failed; the deb-src entry is added by scripts/install-deps.sh"
fi
src=$(find . -maxdepth 1 -mindepth 1 -type d -name 'sqlite3-*' | head -n 1)
[ -n "$src" ] || fail "apt-get source left no sqlite3-* folder"
got=$(tr -d '[:space:]' <"$src/VERSION")
[ "$got" = "$version" ] ||
  fail "Debian's source package is SQLite $got, but the build expects $version (cmake/sqlite_mingw.cmake)"

mkdir build
cd build
../"$src"/configure >configure.log 2>&1 || { tail -n 30 configure.log >&2; fail "configure failed"; }
make sqlite3.c >make.log 2>&1 || { tail -n 30 make.log >&2; fail "make sqlite3.c failed"; }
grep -q "^#define SQLITE_VERSION  *\"$version\"" sqlite3.h ||
  fail "the amalgamation made does not say version $version"

mkdir -p "$out.tmp"
cp sqlite3.c sqlite3.h "$out.tmp/"
cp "../$src/LICENSE.md" "$out.tmp/" 2>/dev/null || true
rm -rf "$out"
mv "$out.tmp" "$out"
