#!/usr/bin/env bash
# Builds the libraries the web program links (OpenJPEG, pixman) for
# WebAssembly with Emscripten from Debian's source packages, as static
# libraries with pkg-config files, into a cache outside any build folder:
#   ${SOLVANE_WASM_CACHE:-/var/cache/solvane-wasm}/<package>-<version>/
# and a shared prefix ${cache}/prefix that cmake/emscripten.cmake points at.
# Each package version is built once per machine; later runs only check.
# Prints the prefix on its last line.
set -euo pipefail

cache="${SOLVANE_WASM_CACHE:-/var/cache/solvane-wasm}"
jobs="${JOBS:-6}"
if [ "$jobs" -gt 6 ]; then jobs=6; fi
# Debian's Emscripten runs its optimizer with the system's acorn.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

log_name=build-wasm-deps
# The same cache steps as the MinGW builds.
# shellcheck source=build-mingw-common.sh
. "$(dirname "$0")/build-mingw-common.sh"

build_openjpeg() { # srcdir prefix
  emcmake cmake -S "$1" -B "$1/_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF \
    -DBUILD_JPIP=OFF -DBUILD_JAVA=OFF -DBUILD_THIRDPARTY=OFF
  cmake --build "$1/_build" -j "$jobs"
  cmake --install "$1/_build"
}

build_pixman() { # srcdir prefix
  local cross="$1/_cross.txt"
  cat >"$cross" <<EOF
[binaries]
c = 'emcc'
cpp = 'em++'
ar = 'emar'
ranlib = 'emranlib'
pkg-config = 'false'

[host_machine]
system = 'emscripten'
cpu_family = 'wasm32'
cpu = 'wasm32'
endian = 'little'
EOF
  # Single-threaded: without the threads dependency pixman keeps its
  # per-thread state in plain thread-local variables, and the program needs
  # no shared memory (Emscripten's threads need a worker set-up).
  sed -i "s/dependency('threads')/dependency('', required : false)/" "$1/meson.build"
  # The plain C paths: the SIMD back ends are for x86 and ARM processors.
  meson setup "$1/_build" "$1" --cross-file "$cross" \
    --prefix "$2" --libdir lib --buildtype release \
    -Ddefault_library=static -Dtests=disabled \
    -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled -Dtimers=false \
    -Dmmx=disabled -Dsse2=disabled -Dssse3=disabled -Dvmx=disabled \
    -Darm-simd=disabled -Dneon=disabled -Da64-neon=disabled -Diwmmxt=disabled \
    -Dmips-dspr2=disabled -Dloongson-mmi=disabled
  ninja -C "$1/_build" -j "$jobs"
  ninja -C "$1/_build" install
}

command -v emcc >/dev/null || { log "emcc missing (the emscripten package)"; exit 1; }
open_cache
build_cached openjpeg2 build_openjpeg
build_cached pixman build_pixman
echo "$cache/prefix"
