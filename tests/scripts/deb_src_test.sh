#!/usr/bin/env bash
# add-deb-src.sh against scratch folders laid out as apt's: deb822 files only,
# sources.list only, both, deb-src entries already there, and nothing to mirror;
# and its --check, as a user who is not root, which writes nothing.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/add-deb-src.sh
. "$(dirname "$0")/case_lib.sh"

deb822='Types: deb
# a comment line
URIs: http://deb.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: http://deb.example/old
Suites: bullseye
Components: main

Types: deb
Enabled: no
URIs: http://deb.example/off
Suites: bookworm
Components: main'
one_line='# deb-src http://deb.example/debian bookworm main
deb http://deb.example/debian bookworm main contrib
deb [arch=amd64] http://deb.example/debian-security bookworm-security main
deb http://deb.example/debian bullseye main'

# Makes a fresh apt folder for one case: layout names which files it holds.
layout() {
  case=$1
  apt=$work/$case
  mkdir -p "$apt/sources.list.d"
  shift
  local f
  for f in "$@"; do
    case $f in
      deb822) printf '%s\n' "$deb822" >"$apt/sources.list.d/debian.sources" ;;
      list) printf '%s\n' "$one_line" >"$apt/sources.list" ;;
      dotlist) printf '%s\n' "$one_line" >"$apt/sources.list.d/extra.list" ;;
      src822) printf 'Types: deb deb-src\nURIs: http://deb.example/debian\nSuites: bookworm\nComponents: main\n' \
        >"$apt/sources.list.d/debian.sources" ;;
      srclist) printf 'deb http://deb.example/debian bookworm main\ndeb-src http://deb.example/debian bookworm main\n' \
        >"$apt/sources.list" ;;
    esac
  done
}
run() { out=$("$script" "$apt" bookworm 2>"$work/err") && status=0 || status=$?; }
expect_file() { # FILE EXPECTED-CONTENT
  if [ ! -f "$1" ]; then
    fail "$1 was not written"
  elif [ "$(cat "$1")" != "$2" ]; then
    fail "$1 holds:"$'\n'"$(cat "$1")"
  fi
}
expect_none() { [ ! -e "$1" ] || fail "$1 was written"; }

want822='Types: deb-src
URIs: http://deb.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.example/debian-security
Suites: bookworm-security
Components: main'
wantlist='deb-src http://deb.example/debian bookworm main contrib
deb-src [arch=amd64] http://deb.example/debian-security bookworm-security main'

layout deb822-only deb822
run
[ "$status" = 0 ] && [[ $out == added:* ]] || fail "status $status, output '$out', $(cat "$work/err")"
expect_file "$apt/sources.list.d/kp-deb-src.sources" "$want822"
expect_none "$apt/sources.list.d/kp-deb-src.list"
# A second run sees its own entries and writes nothing more.
run
[ "$status" = 0 ] && [ "$out" = present ] || fail "second run: status $status, output '$out'"

layout list-only list
run
[ "$status" = 0 ] && [[ $out == added:* ]] || fail "status $status, output '$out', $(cat "$work/err")"
expect_file "$apt/sources.list.d/kp-deb-src.list" "$wantlist"
expect_none "$apt/sources.list.d/kp-deb-src.sources"

layout both deb822 list
run
[ "$status" = 0 ] && [[ $out == added:* ]] || fail "status $status, output '$out', $(cat "$work/err")"
expect_file "$apt/sources.list.d/kp-deb-src.sources" "$want822"
expect_file "$apt/sources.list.d/kp-deb-src.list" "$wantlist"

layout dotlist-only dotlist
run
[ "$status" = 0 ] || fail "status $status, $(cat "$work/err")"
expect_file "$apt/sources.list.d/kp-deb-src.list" "$wantlist"

for present in src822 srclist; do
  layout "has-$present" "$present"
  run
  [ "$status" = 0 ] && [ "$out" = present ] || fail "status $status, output '$out'"
  expect_none "$apt/sources.list.d/kp-deb-src.sources"
  expect_none "$apt/sources.list.d/kp-deb-src.list"
done

layout nothing-to-mirror
run
[ "$status" != 0 ] || fail "succeeded with nothing to mirror"
grep -q "no deb entry for bookworm" "$work/err" || fail "no clear message: $(cat "$work/err")"

# --check only reads, so it needs no root: run as nobody when the test runs as root.
# A copy of the script, so that the user can read it wherever the checkout lies.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
mkdir -p "$work/scripts/lib"
cp "$script" "$work/scripts/lib/"
cp "$(dirname "$script")/fail-trap.sh" "$work/scripts/lib/"
chmod -R a+rX "$work"
for c in deb822:absent list:absent src822:present srclist:present nothing:absent; do
  layout "check-${c%%:*}" "${c%%:*}"
  chmod -R a+rX "$apt"
  before=$(find "$apt" -type f | sort)
  out=$("${as_user[@]}" "$work/scripts/lib/add-deb-src.sh" --check "$apt" bookworm 2>"$work/err") && status=0 || status=$?
  [ "$status" = 0 ] && [ "$out" = "${c#*:}" ] || fail "status $status, output '$out', $(cat "$work/err")"
  [ "$(find "$apt" -type f | sort)" = "$before" ] || fail "--check wrote a file"
done

# A failing command in a set-up script names itself and its line.
case=fail-trap
printf '#!/usr/bin/env bash\nset -euo pipefail\n. %q\ntrue\nfalse | cat\necho unreachable\n' \
  "$(dirname "$script")/fail-trap.sh" >"$work/stops.sh"
if bash "$work/stops.sh" >"$work/out" 2>"$work/err"; then fail "the script went on"; fi
grep -q 'stops.sh: line 5: ".*" failed (exit status 1)' "$work/err" || fail "stderr: $(cat "$work/err")"
! grep -q unreachable "$work/out" || fail "ran past the failure"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "add-deb-src: all layouts passed"
