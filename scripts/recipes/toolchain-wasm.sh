# shellcheck shell=bash
# Toolchain "wasm": WebAssembly with Debian's Emscripten (the web program,
# cmake/emscripten.cmake), static libraries.
tc_name=wasm
tc_libs=(openjpeg pixman mpg123 libogg libvorbis libopenmpt)
# A host the old config.sub files know; nothing of it but the name is used.
tc_host=wasm32-unknown-none
tc_cflags="-O2"
# libopenmpt's loaders throw on damaged files and catch it themselves: with
# WebAssembly's own exceptions.
tc_cxx_exceptions="-fwasm-exceptions"
tc_lib_kind=(--disable-shared --enable-static)
# Debian's Emscripten runs its optimizer with the system's acorn.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

tc_check() { command -v emcc >/dev/null || { log "emcc missing (the emscripten package)"; return 1; }; }
tc_compiler_id() { emcc --version 2>/dev/null | head -n1; }

tc_cmake() { # cmake configure arguments...
  emcmake cmake "$@" -DCMAKE_BUILD_TYPE=Release
}

tc_meson_setup() { # builddir srcdir meson arguments...
  local cross="$2/_cross.txt"
  cat >"$cross" <<CROSS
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
CROSS
  meson setup "$1" "$2" --cross-file "$cross" --buildtype release "${@:3}"
}

# ./configure in the current folder as a cross build, with the prefix's own
# pkg-config files (emconfigure points pkg-config elsewhere).
tc_configure() { # prefix configure arguments...
  local prefix="$1"
  shift
  emconfigure ./configure --host=$tc_host --prefix="$prefix" "${tc_lib_kind[@]}" "$@" \
    CFLAGS="$tc_cflags" CXXFLAGS="$tc_cflags $tc_cxx_exceptions" \
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
}

tc_make() { emmake make "$@"; }
