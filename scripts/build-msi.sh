#!/usr/bin/env bash
# Builds the installer of one Windows build with wixl: configures and builds the
# preset's DLLs (and tools, when the build has them), installs them into a staging
# tree, and packs that tree with the build's WiX source and registry rows.
#   build-msi.sh [PRESET] [--product-version X.Y.Z] [--out FILE]
# PRESET is mingw32 (the default) or mingw64, or a release preset of either width.
# The package is build/PRESET/KpPoolManager-<version>-<x86|x64>.msi unless --out
# names another file; --product-version overrides the package's version (the
# upgrade test builds a newer package from the same files with it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=mingw32
product_version=
out=
while (($#)); do
  case $1 in
    --product-version) product_version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -*) echo "build-msi.sh: unknown option '$1'" >&2; exit 2 ;;
    *) preset=$1; shift ;;
  esac
done
build=$PWD/build/$preset

cmake --preset "$preset" >/dev/null
# shellcheck source=/dev/null
. "$build/packaging/msi.env"
targets=(KpPoolManager KpDataServices kp_com_registration_files)
[ "$KP_MSI_WITH_TOOLS" = yes ] && targets+=(kpsecurity kppool)
cmake --build --preset "$preset" ${KP_JOBS:+-j "$KP_JOBS"} --target "${targets[@]}" >/dev/null

stage=$build/msi-stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
product_version=${product_version:-$KP_MSI_VERSION}
out=${out:-$build/KpPoolManager-$KP_PROJECT_VERSION-$KP_MSI_ARCH.msi}
# wixl finds the files relative to where it runs.
(cd "$stage" && wixl -a "$KP_MSI_ARCH" -I "$KP_REGISTRATION_DIR" \
  -D ProductVersion="$product_version" -o "$out" "$build/packaging/KpPoolManager.wxs")

if [ "$KP_MSI_WITH_TOOLS" = yes ]; then
  # wixl searches the registry only, so the search for a settings file already
  # beside the DLL is written into the tables here. It runs once the folders are
  # resolved, so it looks where this installation puts its files.
  msibuild "$out" \
    -q "CREATE TABLE \`DrLocator\` (\`Signature_\` CHAR(72) NOT NULL, \`Parent\` CHAR(72), \`Path\` CHAR(255), \`Depth\` SHORT PRIMARY KEY \`Signature_\`, \`Parent\`, \`Path\`)" \
    -q "INSERT INTO \`Signature\` (\`Signature\`, \`FileName\`) VALUES ('KpSettingsFile', 'kpsecurity.toml')" \
    -q "INSERT INTO \`DrLocator\` (\`Signature_\`, \`Path\`, \`Depth\`) VALUES ('KpSettingsFile', '[INSTALLDIR]', 0)" \
    -q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('KPSETTINGSFOUND', 'KpSettingsFile')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('AppSearch', 1005)"
fi
echo "$out"
