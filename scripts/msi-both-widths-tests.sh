#!/usr/bin/env bash
# Both widths on one 64-bit machine, under 64-bit Wine, each case in a fresh prefix:
#   msi-both-widths-tests.sh [PRESET32 PRESET64]   (mingw32-release mingw64-release)
# - the x86 and the x64 package installed side by side: both doctors pass; either
#   one uninstalled: the other's doctor passes; then the other: nothing of either
#   is left in either registry view;
# - the same with regsvr32 and regsvr32 /u of each width's DLLs, copied into the
#   folders the packages use, and at every step the keys of both views equal those
#   the packages left.
# Both builds need their tools (the release presets have them).
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
preset32=${1:-mingw32-release}
preset64=${2:-mingw64-release}
work=$PWD/build/$preset64/msi-both-test
rm -rf "$work"
mkdir -p "$work"
log=$work/step.log
fail() {
  echo "msi-both-widths: $*" >&2
  exit 1
}
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "msi-both-widths: failed: $*; the last lines of its output:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

declare -A msi stage regdir
for w in x86 x64; do
  preset=$preset32
  [ $w = x64 ] && preset=$preset64
  msi[$w]=$(scripts/build-msi.sh "$preset" | tail -n 1)
  # shellcheck source=/dev/null
  . "build/$preset/packaging/msi.env"
  [ "$KP_MSI_ARCH" = $w ] || fail "$preset builds the $KP_MSI_ARCH package, not $w"
  [ "$KP_MSI_WITH_TOOLS" = yes ] || fail "$preset has no kppool.exe for the doctor"
  stage[$w]=$PWD/build/$preset/msi-stage
  regdir[$w]=$KP_REGISTRATION_DIR
done
echo "msi-both-widths: $(basename "${msi[x86]}") and $(basename "${msi[x64]}") in one 64-bit Wine prefix"

prefix=$work/wineprefix
trap 'scripts/lib/wine-run.sh --arch win64 "$prefix" --stop' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
in_prefix() { scripts/lib/wine-run.sh --arch win64 "$prefix" "$@"; }
fresh_prefix() {
  scripts/lib/wine-run.sh --arch win64 "$prefix" --stop
  rm -rf "$prefix"
  step scripts/lib/wine-run.sh --arch win64 "$prefix" --boot
}
declare -A dir_win dir_unix
dir_win[x86]='C:\Program Files (x86)\KpPoolManager'
dir_win[x64]='C:\Program Files\KpPoolManager'
dir_unix[x86]='drive_c/Program Files (x86)/KpPoolManager'
dir_unix[x64]='drive_c/Program Files/KpPoolManager'
other() { [ "$1" = x86 ] && echo x64 || echo x86; }

# The keys that hold the two packages' classes, interfaces, type library and
# ProgIDs, in the 64-bit view and (through the 32-bit reg.exe) the 32-bit one.
roots=$(sed -n 's/.*Key="\([^"\\]*\\{[^}]*}\|[A-Za-z]*\.[A-Za-z]*\)[\\"].*/\1/p' \
  "${regdir[x86]}"/*.registry.wxi "${regdir[x64]}"/*.registry.wxi | sort -u)
views() {
  local k view reg
  for view in 64 32; do
    reg=reg
    [ $view = 32 ] && reg='C:\windows\syswow64\reg.exe'
    echo "[$view-bit view]"
    for k in $roots; do
      in_prefix "$reg" query "HKCR\\$k" /s 2>/dev/null | tr -d '\r' | grep -v -e '^$' -e '^reg: ' || true
    done
  done
}
doctor() {
  local w=$1 status=0
  in_prefix "${dir_win[$w]}\\kppool.exe" doctor >"$work/doctor.raw" 2>&1 || status=$?
  tr -d '\r' <"$work/doctor.raw" >"$work/doctor-$w.out"
  [ "$status" = 0 ] || { cat "$work/doctor-$w.out" >&2; fail "$2: the $w doctor failed (exit $status)"; }
}
# Nothing of either width in either view: only the section headers are left.
expect_nothing_left() {
  views >"$work/$1.txt"
  if grep -qv '^\[' "$work/$1.txt"; then
    cat "$work/$1.txt" >&2
    fail "$1: keys of the packages are left"
  fi
}

# 1. The packages: both installed, then each order of removal. The x86 package
# goes through the 32-bit msiexec: Wine's 64-bit one writes a 32-bit component's
# ProgIDs under Wow6432Node, a key of their own, where Windows writes the key that
# both views share (as Wine's 32-bit msiexec does).
msiexec_of() { [ "$1" = x86 ] && printf '%s\n' 'C:\windows\syswow64\msiexec.exe' || echo msiexec; }
for first in x86 x64; do
  second=$(other $first)
  fresh_prefix
  for w in x86 x64; do
    step in_prefix "$(msiexec_of "$w")" /i "$(winpath "${msi[$w]}")" /qn KPKEYGEN=1 'KPACCOUNT=BUILTIN\Administrators'
  done
  doctor x86 "both installed"
  doctor x64 "both installed"
  views >"$work/msi-both.txt"
  step in_prefix "$(msiexec_of "$first")" /x "$(winpath "${msi[$first]}")" /qn
  doctor "$second" "$first uninstalled"
  views >"$work/msi-without-$first.txt"
  step in_prefix "$(msiexec_of "$second")" /x "$(winpath "${msi[$second]}")" /qn
  expect_nothing_left "msi-without-both-$first-first"
  for w in x86 x64; do
    left=$(cd "$prefix/${dir_unix[$w]}" 2>/dev/null && find . -mindepth 1 ! -name kpsecurity.toml | sort)
    [ -z "$left" ] || fail "uninstalling both left in ${dir_win[$w]}: $left"
  done
  echo "== msiexec: x86 and x64 installed, both doctors pass; $first uninstalled, the $second doctor passes; $second uninstalled, no key of either left in either view"
done

# 2. regsvr32 of the same files in the same folders.
regsvr32_of() { [ "$1" = x86 ] && printf '%s\n' 'C:\windows\syswow64\regsvr32.exe' || echo regsvr32; }
for first in x86 x64; do
  second=$(other $first)
  fresh_prefix
  for w in x86 x64; do
    mkdir -p "$prefix/${dir_unix[$w]}"
    cp "${stage[$w]}/bin/"{KpPoolManager.dll,KpDataServices.dll,kppool.exe,kpsecurity.exe} "$prefix/${dir_unix[$w]}/"
    step in_prefix "${dir_win[$w]}\\kpsecurity.exe" keygen --out "${dir_win[$w]}\\kpsecurity.toml"
    for dll in KpPoolManager.dll KpDataServices.dll; do
      step in_prefix "$(regsvr32_of "$w")" /s "${dir_win[$w]}\\$dll"
    done
  done
  doctor x86 "both registered"
  doctor x64 "both registered"
  views >"$work/regsvr32-both.txt"
  diff -u "$work/msi-both.txt" "$work/regsvr32-both.txt" ||
    fail "both registered by regsvr32: the keys differ from both packages'"
  for dll in KpPoolManager.dll KpDataServices.dll; do
    step in_prefix "$(regsvr32_of "$first")" /s /u "${dir_win[$first]}\\$dll"
  done
  doctor "$second" "$first unregistered"
  views >"$work/regsvr32-without-$first.txt"
  diff -u "$work/msi-without-$first.txt" "$work/regsvr32-without-$first.txt" ||
    fail "$first unregistered by regsvr32 /u: the keys differ from the $first package's removal"
  for dll in KpPoolManager.dll KpDataServices.dll; do
    step in_prefix "$(regsvr32_of "$second")" /s /u "${dir_win[$second]}\\$dll"
  done
  expect_nothing_left "regsvr32-without-both-$first-first"
  echo "== regsvr32: x86 and x64 registered, both doctors pass; $first unregistered, the $second doctor passes; $second unregistered, no key of either left; the keys equal the packages' at each step"
done

echo "== the keys of both views with both widths installed:"
cat "$work/msi-both.txt"
for w in x86 x64; do
  echo "== after the $w package is removed (the other still installed):"
  cat "$work/msi-without-$w.txt"
done
echo "msi-both-widths: all passed"
