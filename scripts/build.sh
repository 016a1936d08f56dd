#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) on all cores.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# A compiler cache, where one is installed, lets worktrees of one repository share their objects.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXRAY_WERROR=$werror "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" "$@"
