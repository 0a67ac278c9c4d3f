#!/usr/bin/env bash
# Runs the registration-free client in a fresh Wine prefix of its own, from a
# folder that holds it, the DLLs and their assembly manifests and nothing else:
#   run-regfree.sh WORKDIR CLIENT.exe FILE...
set -euo pipefail
work=$1
client=$2
shift 2
run=$(cd "$(dirname "$0")/../../../scripts/lib" && pwd)/wine-run.sh
prefix=$work/wineprefix
"$run" "$prefix" --stop
rm -rf "$work"
mkdir -p "$work/app"
cp "$client" "$@" "$work/app/"
trap '"$run" "$prefix" --stop' EXIT
"$run" "$prefix" --boot
"$run" "$prefix" "$work/app/$(basename "$client")"
