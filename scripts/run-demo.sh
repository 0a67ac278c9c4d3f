#!/usr/bin/env bash
# The main job: builds the component and its reference peer, then walks a pool
# through its typical use (kppool demo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target kppool KpPoolManager KpDataServices kpsecurity >/dev/null
exec build/host-release/tools/kppool/kppool demo "$@"
