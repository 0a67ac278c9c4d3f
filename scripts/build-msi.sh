#!/usr/bin/env bash
# Builds the installer of one Windows build with wixl: configures and builds the
# preset's DLLs (and tools, when the build has them), installs them into a staging
# tree, and packs that tree with the build's WiX source and registry rows.
#   build-msi.sh [PRESET] [--product-version X.Y.Z] [--out FILE]
#                [--sign-pkcs12 FILE] [--sign-password-file FILE] [--timestamp-url URL]
# PRESET is mingw32 (the default) or mingw64, or a release preset of either width.
# The package is build/PRESET/KpPoolManager-<version>-<x86|x64>.msi unless --out
# names another file; --product-version overrides the package's version (the
# upgrade test builds a newer package from the same files with it). The product
# code follows the version and the width, so a rebuild is the same product.
# With a certificate (--sign-pkcs12, or KP_SIGN_PKCS12; its password from
# --sign-password-file, KP_SIGN_PASSWORD_FILE or KP_SIGN_PASSWORD) the DLLs and
# tools are signed in the staging tree, then the package that holds them
# (scripts/sign-files.sh); without one the build is unsigned and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=mingw32
product_version=
out=
while (($#)); do
  case $1 in
    --product-version) product_version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --sign-pkcs12) export KP_SIGN_PKCS12=$2; shift 2 ;;
    --sign-password-file) export KP_SIGN_PASSWORD_FILE=$2; shift 2 ;;
    --timestamp-url) export KP_SIGN_TIMESTAMP_URL=$2; shift 2 ;;
    -*) echo "build-msi.sh: unknown option '$1'" >&2; exit 2 ;;
    *) preset=$1; shift ;;
  esac
done
# A relative certificate or password file is the caller's.
for v in KP_SIGN_PKCS12 KP_SIGN_PASSWORD_FILE; do
  if [ -n "${!v:-}" ] && [[ ${!v} != /* ]]; then export "$v=$OLDPWD/${!v}"; fi
done
build=$PWD/build/$preset

cmake --preset "$preset" >/dev/null
# shellcheck source=/dev/null
. "$build/packaging/msi.env"
targets=(KpPoolManager KpDataServices kp_com_registration_files kp_demo_script kp_msi_actions)
[ "$KP_MSI_WITH_TOOLS" = yes ] && targets+=(kpsecurity kppool)
cmake --build --preset "$preset" ${KP_JOBS:+-j "$KP_JOBS"} --target "${targets[@]}" >/dev/null

stage=$build/msi-stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
# Signed after stripping (the build strips), before packing.
if [ -n "${KP_SIGN_PKCS12:-}" ]; then
  scripts/sign-files.sh "$stage"/bin/*.dll "$stage"/bin/*.exe >/dev/null
  echo "build-msi.sh: signing with $KP_SIGN_PKCS12" >&2
else
  echo "build-msi.sh: unsigned: no certificate given (--sign-pkcs12 or KP_SIGN_PKCS12)" >&2
fi
product_version=${product_version:-$KP_MSI_VERSION}
out=${out:-$build/KpPoolManager-$KP_PROJECT_VERSION-$KP_MSI_ARCH.msi}
# The product code is named from the version and the width (a name-based UUID
# under the width's upgrade code), so that every build of one version is one
# product.
product_code=$(cmake -D "NAMESPACE=$KP_MSI_UPGRADE_CODE" -D "NAME=KpPoolManager $product_version $KP_MSI_ARCH" \
  -P packaging/windows/product_code.cmake)
# wixl finds the files relative to where it runs.
(cd "$stage" && wixl -a "$KP_MSI_ARCH" -I "$KP_REGISTRATION_DIR" \
  -D ProductVersion="$product_version" -D ProductCode="$product_code" \
  -o "$out" "$build/packaging/KpPoolManager.wxs")
# KPKEYGEN and KPACCOUNT reach the elevated part of a per-machine install started
# from an ordinary user's session only as secure properties.
secure=$(msiinfo export "$out" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
msibuild "$out" -q "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}KPKEYGEN;KPACCOUNT' WHERE \`Property\` = 'SecureCustomProperties'"

# The File table's Version column, which wixl leaves empty, from each program's
# and DLL's own version resource (its fixed file version), so that a repair or an
# upgrade can tell a file by its version.
file_version() {
  perl -e 'local $/; open(my $f, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!\n"; my $d = <$f>;
    my $i = index($d, "\xBD\x04\xEF\xFE"); exit 1 if $i < 0;
    my ($ms, $ls) = unpack("V2", substr($d, $i + 8, 8));
    printf "%d.%d.%d.%d\n", $ms >> 16, $ms & 0xffff, $ls >> 16, $ls & 0xffff' "$1"
}
version_rows=()
while IFS=$'\t' read -r id name; do
  case $name in *.dll | *.exe) ;; *) continue ;; esac
  file=$(find "$stage" -name "$name" -type f | head -n 1)
  version=$(file_version "$file") || { echo "build-msi.sh: $name has no version resource" >&2; exit 1; }
  # A versioned file is compared by its version, and the hash table is for the
  # unversioned ones alone.
  version_rows+=(-q "UPDATE \`File\` SET \`Version\` = '$version' WHERE \`File\` = '$id'"
    -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$id'")
done < <(msiinfo export "$out" File | tail -n +4 | cut -f 1,3)
[ ${#version_rows[@]} = 0 ] || msibuild "$out" "${version_rows[@]}"

# The keys of the registration that carry no value (a class's Programmable), which
# wixl cannot write: each a row of its DLL's component, made at install and
# removed at uninstall ('*', no value).
key_rows=()
for keys in "$KP_REGISTRATION_DIR"/*.dll.keys; do
  component=$(basename "$keys" .dll.keys)
  n=0
  while IFS= read -r key; do
    n=$((n + 1))
    key_rows+=(-q "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('KpKey.$component.$n', 0, '$key', '*', '$component')")
  done <"$keys"
done
[ ${#key_rows[@]} = 0 ] || msibuild "$out" "${key_rows[@]}"

# What an install clears before it writes the rows, as DllRegisterServer does (a
# class's key, this width's file of the type library, a HELPDIR): each key with
# everything under it ('-'), in the RemoveRegistry table, which wixl does not make.
cleared_rows=(-q "CREATE TABLE \`RemoveRegistry\` (\`RemoveRegistry\` CHAR(72) NOT NULL, \`Root\` SHORT NOT NULL, \`Key\` CHAR(255) NOT NULL LOCALIZABLE, \`Name\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`RemoveRegistry\`)")
for cleared in "$KP_REGISTRATION_DIR"/*.dll.cleared; do
  component=$(basename "$cleared" .dll.cleared)
  n=0
  while IFS= read -r key; do
    n=$((n + 1))
    cleared_rows+=(-q "INSERT INTO \`RemoveRegistry\` (\`RemoveRegistry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('KpCleared.$component.$n', 0, '$key', '-', '$component')")
  done <"$cleared"
done
msibuild "$out" "${cleared_rows[@]}"

# Last: the signature covers the package as it is now, so every table edit goes
# above this line (a row added after it fails the signature).
[ -z "${KP_SIGN_PKCS12:-}" ] || scripts/sign-files.sh "$out" >/dev/null
echo "$out"
