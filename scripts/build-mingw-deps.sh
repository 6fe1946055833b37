#!/usr/bin/env bash
# Builds the libraries the Windows program links (OpenJPEG, pixman) for
# x86_64-w64-mingw32 from Debian's source packages, as static libraries with
# pkg-config files, into a cache outside any build folder:
#   ${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}/<package>-<version>/
# and a shared prefix ${cache}/prefix that the toolchain file points at.
# Each package version is built once per machine; later runs only check.
# Prints the prefix on its last line.
set -euo pipefail

cache="${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}"
host=x86_64-w64-mingw32
jobs="${JOBS:-6}"
if [ "$jobs" -gt 6 ]; then jobs=6; fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

log_name=build-mingw-deps
# shellcheck source=build-mingw-common.sh
. "$(dirname "$0")/build-mingw-common.sh"

build_openjpeg() { # srcdir prefix
  cmake -S "$1" -B "$1/_build" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=$host-gcc -DCMAKE_CXX_COMPILER=$host-g++ \
    -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/$host \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF \
    -DBUILD_JPIP=OFF -DBUILD_JAVA=OFF
  cmake --build "$1/_build" -j "$jobs"
  cmake --install "$1/_build"
  # A static library needs OPJ_STATIC so the header declares no dllimport.
  local pc
  for pc in "$2"/lib/pkgconfig/libopenjp2.pc; do
    grep -q OPJ_STATIC "$pc" || sed -i 's/^Cflags:\(.*\)$/Cflags:\1 -DOPJ_STATIC/' "$pc"
  done
}

build_pixman() { # srcdir prefix
  local cross="$1/_cross.txt"
  cat >"$cross" <<EOF
[binaries]
c = '$host-gcc'
cpp = '$host-g++'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkg-config = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  meson setup "$1/_build" "$1" --cross-file "$cross" \
    --prefix "$2" --libdir lib --buildtype release \
    -Ddefault_library=static -Dtests=disabled \
    -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
  ninja -C "$1/_build" -j "$jobs"
  ninja -C "$1/_build" install
}

command -v $host-gcc >/dev/null || { log "$host-gcc missing"; exit 1; }
open_cache
build_cached openjpeg2 build_openjpeg
build_cached pixman build_pixman
# libopenmpt (the music) has a script of its own, sharing the cache.
if [ -x "$(dirname "$0")/build-mingw-openmpt.sh" ]; then "$(dirname "$0")/build-mingw-openmpt.sh" >&2; fi
echo "$cache/prefix"
