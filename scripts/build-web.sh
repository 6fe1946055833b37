#!/usr/bin/env bash
# `make web`: builds the web program into WEB_BUILD (default build-web):
#   index.html, viewer_web.js, viewer_web.wasm
# with Debian's Emscripten and the wasm builds of its libraries from
# scripts/build-wasm-deps.sh (built once per machine and recipe version; the
# prefix it prints is handed to CMake).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-web}"
jobs="${JOBS:-6}"
if [ "$jobs" -gt 6 ]; then jobs=6; fi
for tool in emcc emcmake node; do
  command -v "$tool" >/dev/null || { echo "build-web: $tool missing (scripts/deps/web.txt)" >&2; exit 1; }
done
# Debian's Emscripten runs its JavaScript optimizer with the system's acorn.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
prefix="$("$root/scripts/build-wasm-deps.sh" | tail -n 1)"
emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/emscripten.cmake" -DSOLVANE_WASM_PREFIX="$prefix" -DSOLVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
echo "build-web: $build/index.html, $build/viewer_web.js, $build/viewer_web.wasm"
