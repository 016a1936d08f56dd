#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) on all cores.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXRAY_WERROR=$werror >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" "$@"
