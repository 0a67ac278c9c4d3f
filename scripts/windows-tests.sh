#!/usr/bin/env bash
# The Windows build: configures and builds a Windows preset (core, COM binding,
# Windows tests; mingw32 unless named, or mingw64), runs its tests under Wine of the
# same width in a fresh prefix in the build folder, served by one wineserver for
# the whole run, and stops that wineserver at the end. The release presets
# (mingw32-release, mingw64-release) build the DLLs that ship; for them it then
# builds the width's MSI, signed with a throwaway certificate, and tests it in
# fresh prefixes (sign-tests.sh, which runs msi-tests.sh), and checks the sizes
# the README quotes for them (check-readme-sizes.sh). Fails when a test fails.
#   windows-tests.sh [mingw32|mingw64|mingw32-release|mingw64-release]
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
preset=${1:-mingw32}
case $preset in
  mingw32 | mingw32-release) arch=win32 ;;
  mingw64 | mingw64-release) arch=win64 ;;
  *)
    echo "windows-tests.sh: unknown preset '$preset' (mingw32, mingw64, mingw32-release or mingw64-release)" >&2
    exit 2
    ;;
esac
prefix=$PWD/build/$preset/wineprefix
trap 'scripts/lib/wine-run.sh --arch $arch "$prefix" --stop' EXIT

cmake --preset "$preset"
cmake --build --preset "$preset" ${KP_JOBS:+-j "$KP_JOBS"}
scripts/lib/wine-run.sh --arch $arch "$prefix" --stop
rm -rf "$prefix"
scripts/lib/wine-run.sh --arch $arch "$prefix" --serve
# As many tests at once as the run has cores, up to the 4 the suites were shaped
# for (several share the prefix's registry, under a lock).
# A test that fails is run once more, and passes only if it then passes: under load
# Wine has been seen to end a test program before it printed anything (no output
# at all, 0.01 s), which no second run repeated. ctest's output names every such
# second run.
cores=$(nproc)
ctest --preset "$preset" -j "${KP_JOBS:-$((cores < 4 ? cores : 4))}" --repeat until-pass:2
# The package is made from the release build, which is what ships; it is tested
# signed with a throwaway certificate (sign-tests.sh runs msi-tests.sh). Then the
# sizes the README quotes for the files that ship.
case $preset in
  *-release)
    scripts/sign-tests.sh "$preset"
    scripts/lib/check-readme-sizes.sh "$preset"
    ;;
esac
