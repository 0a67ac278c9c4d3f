#!/usr/bin/env bash
# kppool.exe doctor under Wine, one case per call:
#   doctor_win_test.sh CASE WINE_RUN PREFIX BIN_DIR WORKROOT
# Each case copies the tools and both DLLs into a fresh folder, registers the
# copies with regsvr32, makes their settings with kpsecurity.exe keygen (a good
# prefix), then breaks one thing (none for "good") and runs doctor. The copies are
# unregistered at the end, so the prefix's other tests register their own.
set -euo pipefail

case_name=$1 wine_run=$2 prefix=$3 bin=$4 root=$5
work="$root/$case_name"
rm -rf "$work"
mkdir -p "$work/bin" "$work/moved"
cp "$bin/KpPoolManager.dll" "$bin/KpDataServices.dll" "$bin/kppool.exe" "$bin/kpsecurity.exe" \
  "$work/bin/"
unset KP_SECURITY_SETTINGS KP_DATA_SOURCE

win() { printf 'Z:%s' "${1//\//\\}"; }
wine_in() { "$wine_run" "$prefix" "$@"; }
pool_dll=$(win "$work/bin/KpPoolManager.dll")
peer_dll=$(win "$work/bin/KpDataServices.dll")
settings="$work/bin/kpsecurity.toml"

cleanup() {
  [ -f "$work/moved/KpPoolManager.dll" ] && mv "$work/moved/KpPoolManager.dll" "$work/bin/"
  wine_in regsvr32 /s /u "$pool_dll" >/dev/null 2>&1 || true
  wine_in regsvr32 /s /u "$peer_dll" >/dev/null 2>&1 || true
}
trap cleanup EXIT

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# run NAME CMD...: output in $work/NAME.out, status in $status.
run() {
  local name=$1; shift
  set +e
  "$@" >"$work/$name.raw" 2>&1
  status=$?
  set -e
  # A Windows program ends its lines with CR LF.
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  echo "--- $name (exit $status)"
  cat "$work/$name.out"
}
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1"; }
expect_line() { grep -Eq -- "$2" "$work/$1.out" || fail "$1: no line matches /$2/"; }
expect_no_line() { ! grep -Eq -- "$2" "$work/$1.out" || fail "$1: a line matches /$2/"; }
expect_no_keys() {
  local key
  for key in $(sed -nE 's/^key_(first|second) *= *"([0-9A-Fa-f]+)".*/\2/p' "$1"); do
    grep -qi -- "${key:0:16}" "$work/$2.out" && fail "$2: shows key bytes"
  done
  return 0
}

# The good prefix.
wine_in regsvr32 /s "$pool_dll" || fail "regsvr32 KpPoolManager.dll"
wine_in regsvr32 /s "$peer_dll" || fail "regsvr32 KpDataServices.dll"
wine_in "$work/bin/kpsecurity.exe" keygen --out "$(win "$settings")" 2>/dev/null ||
  fail "kpsecurity keygen"
cp "$settings" "$work/settings.keys"

doctor() { run doctor wine_in "$work/bin/kppool.exe" doctor "$@"; }
case "$case_name" in
  good)
    doctor
    expect_status 0 doctor
    expect_line doctor '^Settings beside KpPoolManager\.dll \(KP_SECURITY_SETTINGS is not set\)$'
    expect_line doctor '^  OK    access list +private: owned by this user'
    expect_line doctor '^  OK    readers +only this account and SYSTEM, which reads every file, can read it$'
    expect_no_line doctor 'WARN'
    expect_line doctor '^  OK    content +format 1, every relation holds$'
    expect_line doctor '^  OK    threading +Apartment$'
    expect_line doctor '^  OK    type library +\{[0-9A-F-]+\} 1\.0 loads: KpPoolManager \(v'
    expect_line doctor '^  OK    creatable +CoCreateInstance\("KpPoolManager\.Pool"\) made a KpPoolManager\.Pool$'
    expect_line doctor '^  OK    binds +BindInit with a client that answers BindReply: IsBound True$'
    expect_line doctor '^  OK    adds +Add 1 made, bound and filed a KpDataServices\.Data'
    expect_line doctor '^All [0-9]+ checks passed\.$'
    expect_no_line doctor 'FAIL'
    # The same file named on the command line.
    run named wine_in "$work/bin/kppool.exe" doctor --settings "$(win "$settings")"
    expect_status 0 named
    expect_line named '^Settings \(--settings, read by every component\)$'
    ;;
  no_settings)
    rm "$settings"
    doctor
    expect_status 1 doctor
    expect_line doctor '^  FAIL  file +Z:.*\\bin\\kpsecurity\.toml: not found$'
    expect_line doctor '^        fix: kpsecurity keygen --out "Z:.*\\bin\\kpsecurity\.toml"$'
    expect_line doctor '^  FAIL  binds +the settings the component reads cannot be used$'
    ;;
  open_settings)
    # Wine shows the Unix mode's read bit for others as an entry for Everyone.
    chmod 0644 "$settings"
    doctor
    expect_status 1 doctor
    expect_line doctor '^  FAIL  access list +open to Everyone \(its access control list lets them read or write it, and only a user account, a service account, SYSTEM or Administrators may\), so every component refuses the file$'
    expect_line doctor '^        fix: make it private to its owner, e\.g\. icacls ".*kpsecurity\.toml" /inheritance:r /grant:r "%USERNAME%:F" /remove \*S-1-1-0$'
    expect_line doctor '^  WARN  readers +Everyone \(S-1-1-0\) may read it; whoever reads it can bind every component$'
    expect_line doctor '^  OK    content +format 1'
    expect_line doctor '^  FAIL  binds +the settings the component reads cannot be used$'
    ;;
  no_reference_time)
    # A file of an earlier release, without [handshake]: it still binds, and the
    # doctor says to regenerate it, as kpsecurity check does.
    # Written in place, so the file keeps its access list.
    kept=$(grep -v -e '^\[handshake\]' -e '^reference_time' "$settings")
    printf '%s\n' "$kept" >"$settings"
    doctor
    expect_status 0 doctor
    expect_line doctor '^  OK    content +format 1, every relation holds$'
    expect_line doctor '^  WARN  reference time +no \[handshake\] reference_time, so the bind counter counts from the instant every such file shares; regenerate the file$'
    expect_line doctor '^        fix: kpsecurity keygen --out "Z:.*\\bin\\kpsecurity\.toml" --force$'
    expect_line doctor '^  OK    binds +BindInit with a client'
    ;;
  peer_unregistered)
    wine_in regsvr32 /s /u "$peer_dll" || fail "regsvr32 /u KpDataServices.dll"
    doctor
    expect_status 1 doctor
    expect_line doctor '^  FAIL  ProgID +HKCR\\KpDataServices\.Data\\CLSID: not registered$'
    expect_line doctor '^        fix: regsvr32 "Z:.*\\bin\\KpDataServices\.dll"$'
    expect_line doctor '^  OK    binds +BindInit with a client'
    expect_line doctor '^  FAIL  adds +0x80040494 '
    expect_line doctor 'fix: the pool cannot create KpDataServices\.Data: fix its checks above$'
    ;;
  dll_gone)
    mv "$work/bin/KpPoolManager.dll" "$work/moved/"
    doctor
    expect_status 1 doctor
    expect_line doctor '^  OK    server +Z:.*\\bin\\KpPoolManager\.dll$'
    expect_line doctor '^  FAIL  server file +Z:.*\\bin\\KpPoolManager\.dll: no such file$'
    expect_line doctor '^             reg delete "HKCR\\CLSID\\\{[0-9A-Fa-f-]+\}" /f$'
    expect_line doctor '^  OK    content +format 1'
    ;;
  device_settings)
    # A device or a pipe for the settings: refused at once, its content never read
    # (a serial port's read blocks for ever).
    for device in 'COM1' 'CONIN$' '\\.\pipe\kp-doctor-test'; do
      KP_SECURITY_SETTINGS=$device run device timeout 60 "$wine_run" "$prefix" "$work/bin/kppool.exe" doctor
      [ "$status" -ne 124 ] || fail "doctor with KP_SECURITY_SETTINGS=$device hangs"
      expect_status 1 "doctor with KP_SECURITY_SETTINGS=$device"
      expect_no_line device '^  OK    content'
      expect_line device '^  FAIL  binds +the settings the component reads cannot be used$'
    done
    run doctor true
    ;;
  *)
    echo "doctor_win_test.sh: unknown case $case_name" >&2
    exit 2
    ;;
esac
expect_no_keys "$work/settings.keys" doctor

if [ "$failures" -ne 0 ]; then
  echo "$case_name: $failures check(s) failed" >&2
  exit 1
fi
echo "$case_name: passed"
