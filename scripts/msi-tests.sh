#!/usr/bin/env bash
# The installer of one Windows build under Wine, in fresh prefixes:
#   msi-tests.sh [PRESET]        (mingw32 unless named; or mingw64, or a release preset)
# - the package holds exactly the files of the staging tree build-msi.sh fills
#   (build/PRESET/msi-stage: what ships), signed when KP_SIGN_PKCS12 names a
#   certificate (sign-tests.sh runs this script so);
# - msiexec /i /qn installs the files under Program Files and the HKCR keys, which
#   equal what regsvr32 writes for the same files in another fresh prefix (the
#   whole of HKCR is compared, the install folder written as <INSTALLDIR>);
# - a settings file beside the DLL (from the installed kpsecurity.exe through
#   KPKEYGEN=1 when the build has the tools), then the installed
#   samples/vbscript/demo.vbs as a user runs it (with no variable set: the
#   installed settings and a data file of its own; with both set; failing, which
#   it says), and kppool.exe doctor;
# - a package of the next version upgrades in place: one entry in the installed
#   programs, the settings kept; the older one then refuses to install;
# - msiexec /x /qn leaves none of the package's files or keys (and the rest of
#   HKCR as it was), and the settings;
# - the Property table (secure properties, the installed programs entry), one
#   product code for two builds of one version and one entry when both are
#   installed in turn, a folder of one's own kept by an upgrade with its settings,
#   a refused KPACCOUNT's reason in the installer's log, and the installing user
#   as the reader when KPKEYGEN=1 names no KPACCOUNT.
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

# The staging tree is what ships: the package holds exactly its files, byte for
# byte (bin's in the install folder itself), and no test DLL. The last build made
# both the tree and the next package.
stage=$build/msi-stage
[ ! -e "$stage/bin/KpTestPeer.dll" ] || fail "the staging tree holds the test DLL KpTestPeer.dll"
msiextract -C "$work/unpacked" "$next_msi" >/dev/null
packed=$(dirname "$(find "$work/unpacked" -type f -name KpPoolManager.dll)")
(cd "$stage" && find . -type f -exec sha256sum {} + | sed 's|  \./bin/|  ./|' | sort -k2) >"$work/stage.sums"
(cd "$packed" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/packed.sums"
diff -u "$work/stage.sums" "$work/packed.sums" || fail "the package's files differ from the staging tree's"
echo "== the package holds exactly the $(wc -l <"$work/stage.sums") files of $stage"

installed=$build/msi-wineprefix
registered=$build/regsvr-wineprefix
trap 'scripts/lib/wine-run.sh --arch $arch "$installed" --stop; scripts/lib/wine-run.sh --arch $arch "$registered" --stop' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
in_installed() { scripts/lib/wine-run.sh --arch $arch "$installed" "$@"; }
in_registered() { scripts/lib/wine-run.sh --arch $arch "$registered" "$@"; }
for p in "$installed" "$registered"; do
  scripts/lib/wine-run.sh --arch $arch "$p" --stop
  rm -rf "$p"
  step scripts/lib/wine-run.sh --arch $arch "$p" --boot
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

# 1. Install, and the same files registered by regsvr32 elsewhere; in both
# prefixes first what an earlier registration may have left beyond the rows (a
# TreatAs, an InprocServer32\Assembly, a HELPDIR), which both clear.
{ read -r stale_class; read -r stale_helpdir; } <"$KP_REGISTRATION_DIR/KpPoolManager.dll.cleared"
for p in in_installed in_registered; do
  step $p reg add "HKCR\\$stale_class\\TreatAs" /ve /d '{5E1E3D54-6E0B-4A2C-9D45-000000000001}' /f
  step $p reg add "HKCR\\$stale_class\\InprocServer32" /v Assembly /d 'Old.Assembly, Version=0.9' /f
  step $p reg add "HKCR\\$stale_helpdir" /ve /d 'C:\Old\Help' /f
done
keygen=()
[ "$KP_MSI_WITH_TOOLS" = yes ] && keygen=(KPKEYGEN=1 'KPACCOUNT=BUILTIN\Administrators')
step in_installed msiexec /i "$(winpath "$msi")" /qn "${keygen[@]}"
for f in KpPoolManager.dll KpDataServices.dll KpPoolManager.Com.manifest \
  KpDataServices.Com.manifest README.md samples/vbscript/demo.vbs samples/vbscript/kpclient.vbs \
  samples/vbscript/demo_walk.vbs samples/vbscript/demo.wsf; do
  [ -f "$dir_unix/$f" ] || fail "the package did not install $f"
done
reg_dir="$registered/drive_c/Program Files/KpPoolManager"
mkdir -p "$reg_dir"
cp "$build/msi-stage/bin/"*.dll "$reg_dir/"
step in_registered regsvr32 /s "$dir_win\\KpPoolManager.dll"
step in_registered regsvr32 /s "$dir_win\\KpDataServices.dll"
for k in "$stale_class\\TreatAs" "$stale_helpdir"; do
  if in_installed reg query "HKCR\\$k" >/dev/null 2>&1; then fail "the install kept HKCR\\$k"; fi
done
in_installed reg query "HKCR\\$stale_class\\InprocServer32" /v Assembly >/dev/null 2>&1 &&
  fail "the install kept the Assembly value of HKCR\\$stale_class\\InprocServer32"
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
# The installed walk-through as a user runs it: no variable set, so the settings
# beside the registered DLL and a data file of its own in the user's profile;
# again, reusing that file; with both variables set; and failing, which it says.
demo_win="$dir_win\\samples\\vbscript\\demo.vbs"
run_demo() {
  local out=$1
  shift
  status=0
  env "$@" scripts/lib/wine-run.sh --arch $arch "$installed" cscript //nologo "$demo_win" >"$work/$out.raw" 2>&1 ||
    status=$?
  tr -d '\r' <"$work/$out.raw" >"$work/$out.out"
}
demo_passed() {
  grep -q '^All [0-9]* steps went as expected' "$work/$1.out" && [ "$status" = 0 ] ||
    { tail -n 20 "$work/$1.out" >&2; fail "the installed demo.vbs $2 failed (cscript exit $status)"; }
}
run_demo demo-own -u KP_SECURITY_SETTINGS -u KP_DATA_SOURCE
demo_passed demo-own "with no variable set"
grep -qF "settings                       $dir_win\\kpsecurity.toml (beside the registered KpPoolManager.dll)" \
  "$work/demo-own.out" || { cat "$work/demo-own.out" >&2; fail "demo.vbs did not find the installed settings"; }
own_data=$(find "$installed/drive_c/users" -path '*/AppData/Local/KpPoolManager/demo/demo.sqlite')
[ -n "$own_data" ] || fail "demo.vbs made no data file of its own in the user's profile"
run_demo demo-again -u KP_SECURITY_SETTINGS -u KP_DATA_SOURCE
demo_passed demo-again "run again"
grep -q '(reused: table visits holds 1 row)' "$work/demo-again.out" || fail "demo.vbs did not reuse its data file"
echo "== the installed demo.vbs, no variable set (the installed settings, a data file of its own): $(grep '^All [0-9]* steps' "$work/demo-own.out") Run again, it reuses its data file."
mkdir -p "$work/data"
run_demo demo "KP_SECURITY_SETTINGS=$dir_win\\kpsecurity.toml" "KP_DATA_SOURCE=$(winpath "$work/data/demo.sqlite")"
demo_passed demo "with KP_SECURITY_SETTINGS and KP_DATA_SOURCE set"
[ -f "$work/data/demo.sqlite" ] || fail "demo.vbs did not use KP_DATA_SOURCE"
echo "== the installed demo.vbs with both variables set: $(grep '^All [0-9]* steps' "$work/demo.out")"
# Failures: each says what failed and exits 1, whether its own check stops it (no
# settings file) or an error the peer raises (a data source it cannot open).
# what | variables | what it must say
while IFS='|' read -r what vars expected; do
  # shellcheck disable=SC2086
  run_demo demo-failing -u KP_SECURITY_SETTINGS -u KP_DATA_SOURCE $vars
  [ "$status" = 1 ] && grep -qF "$expected" "$work/demo-failing.out" ||
    { cat "$work/demo-failing.out" >&2; fail "demo.vbs with $what: exit $status, not exit 1 with '$expected'"; }
  echo "== the installed demo.vbs with $what: exit 1, $(grep '^demo failed' "$work/demo-failing.out")"
done <<'CASES'
no settings file|KP_SECURITY_SETTINGS=C:\missing\kpsecurity.toml|demo failed in the set-up: there is no settings file C:\missing\kpsecurity.toml (KP_SECURITY_SETTINGS)
a data source it cannot open|KP_DATA_SOURCE=C:\missing\demo.sqlite|demo failed in the set-up, creating KpDataServices.Data (which opens KP_DATA_SOURCE, C:\missing\demo.sqlite): 
CASES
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
# 5. The package's tables, a custom folder through an upgrade, a rebuild of one
# version, and the keygen action's log.
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
for p in KPKEYGEN KPACCOUNT; do
  property "$msi" SecureCustomProperties | tr ';' '\n' | grep -qx "$p" ||
    fail "$p is not in SecureCustomProperties: $(property "$msi" SecureCustomProperties)"
done
[ "$(property "$msi" ARPNOMODIFY)" = 1 ] || fail "the installed programs entry offers Modify"
icon=$(property "$msi" ARPPRODUCTICON)
(cd "$work" && msiinfo export "$msi" Icon) | grep -q "^$icon" || fail "ARPPRODUCTICON names no icon of the package: '$icon'"
rm -rf "$work/Icon"
# Each program's and DLL's version in the File table, as its own version resource
# gives it (the resource's FileVersion text, read here apart from the build's way).
versions=""
for f in KpPoolManager.dll KpDataServices.dll kpsecurity.exe kppool.exe; do
  [ -f "$build/msi-stage/bin/$f" ] || continue
  want=$(strings -el "$build/msi-stage/bin/$f" | grep -A1 -x FileVersion | sed -n 2p)
  got=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' -v f="$f" '$1 == f { print $5 }')
  [ -n "$want" ] || fail "$f has no version resource"
  [ "$got" = "$want" ] || fail "the File table gives $f version '$got', its resource $want"
  versions="$versions $f $got"
done
echo "== File table versions, each its file's resource:$versions"
# A second build of the same version: another package, the same product.
rebuilt_msi=$work/KpPoolManager-rebuilt-$KP_MSI_ARCH.msi
step scripts/build-msi.sh "$preset" --out "$rebuilt_msi"
[ "$(property "$rebuilt_msi" ProductCode)" = "$(property "$msi" ProductCode)" ] ||
  fail "two builds of $KP_MSI_VERSION are two products: $(property "$msi" ProductCode), $(property "$rebuilt_msi" ProductCode)"
[ "$(property "$next_msi" ProductCode)" != "$(property "$msi" ProductCode)" ] ||
  fail "version $next_version has the product code of $KP_MSI_VERSION"
echo "== Property table: SecureCustomProperties $(property "$msi" SecureCustomProperties), ARPNOMODIFY 1, ARPPRODUCTICON $icon; ProductCode $(property "$msi" ProductCode) for both builds of $KP_MSI_VERSION, $(property "$next_msi" ProductCode) for $next_version"
step in_installed msiexec /i "$(winpath "$msi")" /qn
# Windows answers 1638 (this product is installed already); Wine installs it again.
rebuilt_status=0
in_installed msiexec /i "$(winpath "$rebuilt_msi")" /qn >"$log" 2>&1 || rebuilt_status=$?
[ "$(uninstall_entries)" = 1 ] || fail "two builds of $KP_MSI_VERSION installed in turn give $(uninstall_entries) entries"
in_installed reg query "$uninstall_key\\$(property "$msi" ProductCode)" /v InstallLocation 2>/dev/null | tr -d '\r' |
  grep -qF "$dir_win\\" || fail "the installed programs entry has no InstallLocation $dir_win\\"
step in_installed msiexec /x "$(winpath "$msi")" /qn
[ "$(uninstall_entries)" = 0 ] || fail "the rebuilt product's uninstall left an entry"
echo "== two builds of $KP_MSI_VERSION installed in turn (the second: msiexec exit $rebuilt_status): one entry, InstallLocation $dir_win\\"

if [ "$KP_MSI_WITH_TOOLS" = yes ]; then
  # A folder of one's own is kept by an upgrade, with its settings.
  custom_win='C:\Apps\KpPool\'
  custom_unix="$installed/drive_c/Apps/KpPool"
  step in_installed msiexec /i "$(winpath "$msi")" /qn "INSTALLDIR=$custom_win" KPKEYGEN=1
  [ -f "$custom_unix/kpsecurity.toml" ] || fail "KPKEYGEN=1 made no settings file in $custom_win"
  custom_settings=$(sha256sum "$custom_unix/kpsecurity.toml" | cut -d' ' -f1)
  step in_installed msiexec /i "$(winpath "$next_msi")" /qn KPKEYGEN=1
  [ -f "$custom_unix/KpPoolManager.dll" ] || fail "the upgrade left $custom_win"
  [ ! -e "$dir_unix/KpPoolManager.dll" ] || fail "the upgrade went to $dir_win instead of $custom_win"
  [ "$(sha256sum "$custom_unix/kpsecurity.toml" | cut -d' ' -f1)" = "$custom_settings" ] ||
    fail "the upgrade changed the settings in $custom_win"
  [ "$(uninstall_entries)" = 1 ] || fail "the upgrade in $custom_win left $(uninstall_entries) entries"
  step in_installed msiexec /x "$(winpath "$next_msi")" /qn
  echo "== INSTALLDIR=$custom_win KPKEYGEN=1, then $next_version with KPKEYGEN=1: the same folder, the same settings bytes, one entry"

  # An installer's log as text: UTF-16 when it starts with its byte order mark.
  log_text() {
    if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = fffe ]; then
      iconv -f UTF-16LE -t UTF-8 "$1" | tr -d '\r'
    else
      tr -d '\r' <"$1"
    fi
  }
  # An account keygen refuses: the install fails and rolls back, and its log says why.
  rm -f "$dir_unix/kpsecurity.toml"
  refused_log=$work/refused.log
  if in_installed msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$refused_log")" KPKEYGEN=1 \
    KPACCOUNT=NoSuchUser >"$log" 2>&1; then
    fail "KPACCOUNT=NoSuchUser installed"
  fi
  log_text "$refused_log" >"$refused_log.txt"
  reason=$(grep -m 1 'KpKeygen: .*refused.*NoSuchUser' "$refused_log.txt" || true)
  [ -n "$reason" ] || { tail -n 30 "$refused_log.txt" >&2; fail "the installer's log holds no reason for the refused KPACCOUNT"; }
  [ ! -e "$dir_unix/KpPoolManager.dll" ] || fail "the refused install left its files"
  [ "$(uninstall_entries)" = 0 ] || fail "the refused install left an entry"
  echo "== KPKEYGEN=1 KPACCOUNT=NoSuchUser: refused and rolled back; the log says: ${reason#*KpKeygen: }"

  # Without KPACCOUNT the installing user may read the file.
  own_log=$work/own.log
  step in_installed msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$own_log")" KPKEYGEN=1
  log_text "$own_log" >"$own_log.txt"
  reader=$(sed -n 's/.*KpKeygen: no KPACCOUNT: the installing user, \(.*\), may read the file.*/\1/p' "$own_log.txt" | head -n 1 || true)
  [ -n "$reader" ] || { grep KpKeygen "$own_log.txt" >&2; fail "KPKEYGEN=1 without KPACCOUNT named no reader"; }
  grep -qF "read for $reader)" "$own_log.txt" || fail "keygen did not grant $reader"
  step in_installed "$dir_win\\kpsecurity.exe" check --settings "$dir_win\\kpsecurity.toml"
  step in_installed "$dir_win\\kppool.exe" doctor
  step in_installed msiexec /x "$(winpath "$msi")" /qn
  echo "== KPKEYGEN=1 without KPACCOUNT: the installing user, $reader, may read the file; check and doctor pass"
fi
# 6. A group for KPACCOUNT: keygen refuses it, so the install fails and writes no file.
if [ "$KP_MSI_WITH_TOOLS" = yes ]; then
  rm -f "$dir_unix/kpsecurity.toml"
  if in_installed msiexec /i "$(winpath "$msi")" /qn KPKEYGEN=1 KPACCOUNT=INTERACTIVE >"$log" 2>&1; then
    fail "KPACCOUNT=INTERACTIVE installed"
  fi
  [ ! -e "$dir_unix/kpsecurity.toml" ] || fail "KPACCOUNT=INTERACTIVE wrote a settings file"
  [ "$(uninstall_entries)" = 0 ] || fail "the refused install left an entry in the installed programs"
  echo "== KPKEYGEN=1 KPACCOUNT=INTERACTIVE: refused, no settings file written"
fi
echo "msi-tests: all passed"
