# shellcheck shell=bash
# Toolchain "mingw": 64-bit Windows with Debian's MinGW-w64 (the Windows
# program, cmake/mingw-w64-x86_64.cmake), static libraries but mpg123 (a DLL,
# scripts/recipes/mpg123.sh).
tc_name=mingw
tc_libs=(openjpeg pixman mpg123 libogg libvorbis libopenmpt)
tc_host=x86_64-w64-mingw32
tc_cflags="-g -O2"
tc_cxx_exceptions=""
tc_lib_kind=(--disable-shared --enable-static)

tc_check() { command -v $tc_host-g++ >/dev/null || { log "$tc_host-g++ missing (scripts/deps/win32.txt)"; return 1; }; }
tc_compiler_id() { $tc_host-gcc --version | head -n1; $tc_host-g++ --version | head -n1; }

tc_cmake() { # cmake configure arguments...
  cmake "$@" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=$tc_host-gcc -DCMAKE_CXX_COMPILER=$tc_host-g++ \
    -DCMAKE_RC_COMPILER=$tc_host-windres -DCMAKE_FIND_ROOT_PATH=/usr/$tc_host \
    -DCMAKE_BUILD_TYPE=Release
}

tc_meson_setup() { # builddir srcdir meson arguments...
  local cross="$2/_cross.txt"
  cat >"$cross" <<CROSS
[binaries]
c = '$tc_host-gcc'
cpp = '$tc_host-g++'
ar = '$tc_host-ar'
strip = '$tc_host-strip'
windres = '$tc_host-windres'
pkg-config = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  meson setup "$1" "$2" --cross-file "$cross" --buildtype release "${@:3}"
}

# ./configure in the current folder, a cross build seeing only the prefix's
# pkg-config files.
tc_configure() { # prefix configure arguments...
  local prefix="$1"
  shift
  env PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="" \
    ./configure --host=$tc_host --prefix="$prefix" "${tc_lib_kind[@]}" "$@" \
    CFLAGS="$tc_cflags" CXXFLAGS="$tc_cflags $tc_cxx_exceptions"
}

tc_make() { make "$@"; }
