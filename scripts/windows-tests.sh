#!/usr/bin/env bash
# The Windows build: configures and builds the mingw32 preset (core, COM binding,
# Windows tests), runs its tests under 32-bit Wine in a fresh prefix in the build
# folder, and stops that prefix's wineserver at the end. Fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/mingw32/wineprefix
trap 'scripts/wine-run.sh "$prefix" --stop' EXIT

cmake --preset mingw32
cmake --build --preset mingw32 -j "${KP_JOBS:-4}"
scripts/wine-run.sh "$prefix" --stop
rm -rf "$prefix"
scripts/wine-run.sh "$prefix" --boot
ctest --preset mingw32 -j "${KP_JOBS:-4}"
