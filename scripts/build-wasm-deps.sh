#!/usr/bin/env bash
# Builds the libraries the web program links (OpenJPEG, pixman) and those of
# its module player (libopenmpt with mpg123, libogg and libvorbis for the
# compressed samples) for WebAssembly with Emscripten from Debian's source
# packages, as static libraries with pkg-config files, into a cache outside
# any build folder:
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

# The autotools packages: configured as a cross build (a host the old
# config.sub files know; nothing of it but the name is used), with the
# prefix's own pkg-config files (emconfigure points pkg-config elsewhere).
wasm_host=wasm32-unknown-none
wasm_pkg_config="PKG_CONFIG_LIBDIR=$cache/prefix/lib/pkgconfig"

# Only the decoding library, on its plain C code paths.
build_mpg123() { # srcdir prefix
  cd "$1"
  emconfigure ./configure --host=i686-pc-linux-gnu --prefix="$2" \
    --disable-shared --enable-static --with-cpu=generic_fpu \
    --enable-network=no --enable-modules=no "$wasm_pkg_config"
  emmake make -j "$jobs" src/libmpg123/libmpg123.la
  install_libmpg123 "$2"
}

build_ogg() { # srcdir prefix
  cd "$1"
  emconfigure ./configure --host=$wasm_host --prefix="$2" --disable-shared --enable-static
  emmake make -j "$jobs"
  make install
}

build_vorbis() { # srcdir prefix
  cd "$1"
  emconfigure ./configure --host=$wasm_host --prefix="$2" \
    --disable-shared --enable-static --disable-docs --disable-examples --disable-oggtest \
    OGG_CFLAGS="-I$cache/prefix/include" OGG_LIBS="-L$cache/prefix/lib -logg"
  emmake make -j "$jobs"
  make install
}

# With WebAssembly's own exceptions: libopenmpt's loaders throw on damaged
# files and catch it themselves.
build_openmpt() { # srcdir prefix
  cd "$1"
  emconfigure ./configure --host=$wasm_host --prefix="$2" \
    --disable-shared --enable-static \
    --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
    --without-zlib --with-mpg123 --with-ogg --with-vorbis --with-vorbisfile \
    --without-pulseaudio --without-portaudio --without-portaudiocpp --without-sdl2 \
    --without-sndfile --without-flac \
    CFLAGS=-O2 CXXFLAGS="-O2 -fwasm-exceptions" "$wasm_pkg_config"
  emmake make -j "$jobs"
  make install
  # The decoders must really be in: configure quietly drops a library it
  # cannot find.
  grep -q 'libmpg123' "$2/lib/pkgconfig/libopenmpt.pc"
  grep -q 'vorbisfile' "$2/lib/pkgconfig/libopenmpt.pc"
}

command -v emcc >/dev/null || { log "emcc missing (the emscripten package)"; exit 1; }
open_cache
build_cached openjpeg2 build_openjpeg
build_cached pixman build_pixman
build_cached mpg123 build_mpg123
build_cached libogg build_ogg
build_cached libvorbis build_vorbis
build_cached libopenmpt build_openmpt -r1
echo "$cache/prefix"
