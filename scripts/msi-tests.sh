#!/usr/bin/env bash
# The installer of one Windows build under Wine, in fresh prefixes:
#   msi-tests.sh [PRESET]        (mingw32 unless named; or mingw64, or a release preset)
# - msiexec /i /qn installs the files under Program Files and the HKCR keys, which
#   equal what regsvr32 writes for the same files in another fresh prefix (the
#   whole of HKCR is compared, the install folder written as <INSTALLDIR>);
# - a settings file beside the DLL (from the installed kpsecurity.exe through
#   KPKEYGEN=1 when the build has the tools), then samples/vbscript/demo.vbs from
#   the installed samples against the installed DLLs, and kppool.exe doctor;
# - a package of the next version upgrades in place: one entry in the installed
#   programs, the settings kept; the older one then refuses to install;
# - msiexec /x /qn leaves none of the package's files or keys (and the rest of
#   HKCR as it was), and the settings.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-mingw32}
build=$PWD/build/$preset
work=$build/msi-test
rm -rf "$work"
mkdir -p "$work"
log=$work/step.log
fail() {
  echo "msi-tests: $*" >&2
  exit 1
}
# Runs a step quietly; on failure shows the end of its output and stops.
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "msi-tests: failed: $*; the last lines of its output:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

msi=$(scripts/build-msi.sh "$preset" | tail -n 1)
# shellcheck source=/dev/null
. "$build/packaging/msi.env"
IFS=. read -r v_major v_minor v_build <<<"$KP_MSI_VERSION"
next_version=$v_major.$v_minor.$((v_build + 1))
next_msi=$work/KpPoolManager-next-$KP_MSI_ARCH.msi
step scripts/build-msi.sh "$preset" --product-version "$next_version" --out "$next_msi"
cmake --build --preset "$preset" ${KP_JOBS:+-j "$KP_JOBS"} --target kp_vbs_peer >/dev/null
case $KP_MSI_ARCH in
  x86) arch=win32 ;;
  x64) arch=win64 ;;
esac
echo "msi-tests: $(basename "$msi") ($(stat -c %s "$msi") bytes), next version $next_version, $arch Wine"

installed=$build/msi-wineprefix
registered=$build/regsvr-wineprefix
trap 'scripts/wine-run.sh --arch $arch "$installed" --stop; scripts/wine-run.sh --arch $arch "$registered" --stop' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
in_installed() { scripts/wine-run.sh --arch $arch "$installed" "$@"; }
in_registered() { scripts/wine-run.sh --arch $arch "$registered" "$@"; }
for p in "$installed" "$registered"; do
  scripts/wine-run.sh --arch $arch "$p" --stop
  rm -rf "$p"
  step scripts/wine-run.sh --arch $arch "$p" --boot
done
dir_unix="$installed/drive_c/Program Files/KpPoolManager"
dir_win='C:\Program Files\KpPoolManager'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The whole of HKEY_CLASSES_ROOT as text, the installer's own bookkeeping left
# out, the install folder written as <INSTALLDIR>, sorted by key.
classes() {
  local out=$1
  shift
  "$@" reg export HKCR "$(winpath "$out.reg")" /y >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  iconv -f UTF-16LE -t UTF-8 "$out.reg" | tr -d '\r' |
    awk -v dir="$(printf '%s' "$dir_win" | sed 's/\\/\\\\\\\\/g')" '
      /^\[/ { skip = ($0 ~ /^\[HKEY_CLASSES_ROOT\\Installer(\\|\])/) }
      !skip { gsub(dir, "<INSTALLDIR>"); print }' >"$out.txt"
}
# The keys that hold the package's classes, interfaces and type library.
roots=$(sed -n 's/.*Key="\([^"\\]*\\{[^}]*}\|[A-Za-z]*\.[A-Za-z]*\)[\\"].*/\1/p' \
  "$KP_REGISTRATION_DIR"/*.registry.wxi | sort -u)
# Those keys as reg shows them.
package_keys() {
  local k
  for k in $roots; do
    "$@" reg query "HKCR\\$k" /s 2>/dev/null | tr -d '\r' | grep -v -e '^$' -e '^reg: ' |
      sed "s|$(printf '%s' "$dir_win" | sed 's/\\/\\\\/g')|<INSTALLDIR>|g" || true
  done
}
# An export of HKCR without the package's keys.
without_package() {
  # The roots through the environment: awk -v would read their backslashes as escapes.
  ROOTS=$roots awk '
    BEGIN { n = split(ENVIRON["ROOTS"], r, "\n") }
    /^\[/ {
      skip = 0
      key = tolower($0)  # key names are case-blind: Wine spells one "Typelib"
      # 64-bit Wine shows the type libraries, which both views share, under
      # Wow6432Node as well.
      for (i = 1; i <= n; i++) {
        k = tolower("[HKEY_CLASSES_ROOT\\" r[i])
        w = tolower("[HKEY_CLASSES_ROOT\\Wow6432Node\\" r[i])
        if (index(key, k "]") == 1 || index(key, k "\\") == 1) skip = 1
        if (index(key, w "]") == 1 || index(key, w "\\") == 1) skip = 1
      }
    }
    !skip' "$1"
}
settings_sum() { sha256sum "$dir_unix/kpsecurity.toml" | cut -d' ' -f1; }
uninstall_entries() {
  in_installed reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName.*KpPoolManager' || true
}

# 1. Install, and the same files registered by regsvr32 elsewhere.
keygen=()
[ "$KP_MSI_WITH_TOOLS" = yes ] && keygen=(KPKEYGEN=1 'KPACCOUNT=BUILTIN\Administrators')
step in_installed msiexec /i "$(winpath "$msi")" /qn "${keygen[@]}"
for f in KpPoolManager.dll KpDataServices.dll KpPoolManager.Com.manifest \
  KpDataServices.Com.manifest README.md samples/vbscript/demo.vbs samples/vbscript/kpclient.vbs; do
  [ -f "$dir_unix/$f" ] || fail "the package did not install $f"
done
reg_dir="$registered/drive_c/Program Files/KpPoolManager"
mkdir -p "$reg_dir"
cp "$build/msi-stage/bin/"*.dll "$reg_dir/"
step in_registered regsvr32 /s "$dir_win\\KpPoolManager.dll"
step in_registered regsvr32 /s "$dir_win\\KpDataServices.dll"
classes "$work/hkcr-msi" in_installed
classes "$work/hkcr-regsvr32" in_registered
package_keys in_installed >"$work/keys-msi.txt"
package_keys in_registered >"$work/keys-regsvr32.txt"
echo "== HKCR keys of the package after msiexec /i (install folder as <INSTALLDIR>):"
cat "$work/keys-msi.txt"
echo "== the same keys after regsvr32 of both DLLs: $(diff -q "$work/keys-msi.txt" "$work/keys-regsvr32.txt" >/dev/null && echo identical || echo DIFFERENT)"
diff -u "$work/keys-regsvr32.txt" "$work/keys-msi.txt" || fail "the package's keys differ from regsvr32's"
echo "== all of HKCR (without HKCR\\Installer), msiexec against regsvr32: $(diff -q "$work/hkcr-msi.txt" "$work/hkcr-regsvr32.txt" >/dev/null && echo identical || echo DIFFERENT), $(grep -c '^\[' "$work/hkcr-msi.txt") keys"
diff -u "$work/hkcr-regsvr32.txt" "$work/hkcr-msi.txt" || fail "HKCR after the install differs from HKCR after regsvr32"
[ "$(uninstall_entries)" = 1 ] || fail "the installed programs list the package $(uninstall_entries) times"

# 2. Settings beside the DLL, the demo from the installed samples, the doctor.
if [ "$KP_MSI_WITH_TOOLS" = yes ]; then
  [ -f "$dir_unix/kpsecurity.toml" ] || fail "KPKEYGEN=1 made no settings file"
  step in_installed "$dir_win\\kpsecurity.exe" check --settings "$dir_win\\kpsecurity.toml"
  echo "== KPKEYGEN=1 KPACCOUNT=BUILTIN\\Administrators: kpsecurity.exe check passes; the installed kpsecurity.exe wrote $dir_win\\kpsecurity.toml"
else
  # kp_vbs_peer writes fresh settings (and cipher samples this test does not read).
  mkdir -p "$work/settings"
  step in_installed "$build/tests/samples/vbscript/kp_vbs_peer.exe" make "$(winpath "$work/settings")"
  cp "$work/settings/kpsecurity.toml" "$dir_unix/"
  echo "== settings written by kp_vbs_peer (this build has no kpsecurity.exe)"
fi
chmod 600 "$dir_unix/kpsecurity.toml"
settings=$(settings_sum)
{
  printf 'Option Explicit\r\n'
  cat "$dir_unix/samples/vbscript/kpclient.vbs"
  printf '\r\n'
  cat "$dir_unix/samples/vbscript/demo.vbs"
} >"$work/demo.vbs"
mkdir -p "$work/data"
status=0
KP_SECURITY_SETTINGS="$dir_win\\kpsecurity.toml" KP_DATA_SOURCE=$(winpath "$work/data/demo.sqlite") \
  in_installed cscript //nologo "$(winpath "$work/demo.vbs")" >"$work/demo.raw" 2>&1 || status=$?
tr -d '\r' <"$work/demo.raw" >"$work/demo.out"
grep -q '^All [0-9]* steps went as expected' "$work/demo.out" ||
  { tail -n 20 "$work/demo.out" >&2; fail "demo.vbs against the installed DLLs failed (cscript exit $status)"; }
echo "== demo.vbs against the installed DLLs: $(grep '^All [0-9]* steps' "$work/demo.out")"
if [ "$KP_MSI_WITH_TOOLS" = yes ]; then
  status=0
  in_installed "$dir_win\\kppool.exe" doctor >"$work/doctor.raw" 2>&1 || status=$?
  tr -d '\r' <"$work/doctor.raw" | tee "$work/doctor.out"
  [ "$status" = 0 ] || fail "kppool.exe doctor found a fault (exit $status)"
fi

# 3. The next version over this one.
classes "$work/hkcr-installed" in_installed
step in_installed msiexec /i "$(winpath "$next_msi")" /qn "${keygen[@]}"
[ "$(uninstall_entries)" = 1 ] || fail "after the upgrade the installed programs list the package $(uninstall_entries) times"
in_installed reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -q "DisplayVersion.*$next_version" ||
  fail "the installed programs do not show version $next_version"
[ "$(settings_sum)" = "$settings" ] || fail "the upgrade changed the settings file"
[ -f "$dir_unix/KpPoolManager.dll" ] || fail "the upgrade lost KpPoolManager.dll"
package_keys in_installed >"$work/keys-next.txt"
diff -u "$work/keys-msi.txt" "$work/keys-next.txt" || fail "the upgrade changed the keys"
# The older package refuses to go over the newer one.
if in_installed msiexec /i "$(winpath "$msi")" /qn >"$log" 2>&1; then
  fail "the older package installed over the newer one"
fi
in_installed reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -q "DisplayVersion.*$next_version" ||
  fail "the refused downgrade changed the installed version"
[ "$(uninstall_entries)" = 1 ] || fail "the refused downgrade left $(uninstall_entries) entries"
echo "== upgrade to $next_version: one entry in the installed programs, settings and keys unchanged; $KP_MSI_VERSION refuses to go over it"

# 4. Uninstall: nothing of the package stays, the settings do.
step in_installed msiexec /x "$(winpath "$next_msi")" /qn
left=$(cd "$dir_unix" && find . -mindepth 1 ! -name kpsecurity.toml | sort)
[ -z "$left" ] || fail "the uninstall left: $left"
[ "$(settings_sum)" = "$settings" ] || fail "the uninstall changed the settings file"
package_keys in_installed >"$work/keys-after.txt"
[ ! -s "$work/keys-after.txt" ] || { cat "$work/keys-after.txt" >&2; fail "the uninstall left keys"; }
[ "$(uninstall_entries)" = 0 ] || fail "the uninstall left an entry in the installed programs"
# And the rest of HKCR is as it was while the package was installed (cscript and
# the tools register Wine's own libraries on first use, so that is the measure).
classes "$work/hkcr-removed" in_installed
without_package "$work/hkcr-installed.txt" >"$work/hkcr-installed-without.txt"
diff -u "$work/hkcr-installed-without.txt" "$work/hkcr-removed.txt" ||
  fail "the uninstall changed HKCR beyond the package's keys"
echo "== msiexec /x: no file or key of the package left, the rest of HKCR unchanged ($(grep -c '^\[' "$work/hkcr-removed.txt") keys); kpsecurity.toml kept"
echo "msi-tests: all passed"
