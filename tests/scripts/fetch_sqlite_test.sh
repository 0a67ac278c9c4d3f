#!/usr/bin/env bash
# fetch-sqlite.sh into a cache whose path holds a blank, as a checkout in
# "/home/me/my projects" has: SQLite's own make takes no blank in its paths.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/fetch-sqlite.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache="$work/with blank/third_party"
version=$(sed -nE 's/^set\(KP_SQLITE_VERSION ([0-9.]+)\)$/\1/p' \
  "$(dirname "$script")/../../cmake/sqlite_mingw.cmake")
[ -n "$version" ] || { echo "FAIL: no KP_SQLITE_VERSION in cmake/sqlite_mingw.cmake" >&2; exit 1; }
"$script" "$cache" "$version"
for f in sqlite3.c sqlite3.h; do
  [ -s "$cache/sqlite-$version/$f" ] || { echo "FAIL: no $f in $cache/sqlite-$version" >&2; exit 1; }
done
echo "fetch-sqlite: made SQLite $version under a path with a blank"
