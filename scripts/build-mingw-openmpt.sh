#!/usr/bin/env bash
# Builds libopenmpt (the module player behind engine/audio) for
# x86_64-w64-mingw32 from Debian's source packages, with the decoders of
# compressed samples (mpg123 for MP3, libogg and libvorbis for Vorbis), as
# static libraries with pkg-config files, into the same cache as
# scripts/build-mingw-deps.sh:
#   ${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}/<package>-<version>/
# and links them into ${cache}/prefix. Each package is built once per machine
# and version; libopenmpt's folder also carries RECIPE, so a changed recipe
# (other options, other libraries) builds it afresh. Logs go to stderr, with
# the seconds each build took.
set -euo pipefail

cache="${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}"
host=x86_64-w64-mingw32
jobs="${JOBS:-6}"
if [ "$jobs" -gt 6 ]; then jobs=6; fi
# Raise whenever build_openmpt or the libraries it is built against change.
# r3: mpg123 as a DLL (LGPL: readers can replace it), beside the program.
RECIPE=r3
log_name=build-mingw-openmpt
# shellcheck source=build-mingw-common.sh
. "$(dirname "$0")/build-mingw-common.sh"

command -v $host-g++ >/dev/null || { log "$host-g++ missing"; exit 1; }
mkdir -p "$cache"

# Own lock: the caller may hold the cache's main lock.
exec 8>"$cache/.lock-openmpt"
flock 8

# Only the cross prefix is seen by pkg-config, never the host's .pc files.
cross_pkg_config=(env PKG_CONFIG_LIBDIR="$cache/prefix/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="")

# Only the decoding library, as a DLL (bin/libmpg123-0.dll) with its import
# library (lib/libmpg123.dll.a): mpg123 is under the LGPL, so the program
# ships it as a file readers can replace. The programs, libout123 and
# libsyn123 are neither built nor installed.
build_mpg123() { # srcdir prefix
  cd "$1"
  "${cross_pkg_config[@]}" ./configure --host=$host --prefix="$2" \
    --enable-shared --disable-static \
    --with-cpu=x86-64 --enable-network=no --enable-modules=no
  make -j "$jobs" src/libmpg123/libmpg123.la
  mkdir -p "$2/lib/pkgconfig" "$2/include" "$2/bin"
  cp src/libmpg123/.libs/libmpg123.dll.a "$2/lib/"
  cp src/libmpg123/.libs/libmpg123-0.dll "$2/bin/"
  cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$2/include/"
  cp libmpg123.pc "$2/lib/pkgconfig/"
}

build_ogg() { # srcdir prefix
  cd "$1"
  "${cross_pkg_config[@]}" ./configure --host=$host --prefix="$2" \
    --disable-shared --enable-static
  make -j "$jobs"
  make install
}

build_vorbis() { # srcdir prefix
  cd "$1"
  "${cross_pkg_config[@]}" ./configure --host=$host --prefix="$2" \
    --disable-shared --enable-static --disable-docs --disable-examples --disable-oggtest
  make -j "$jobs"
  make install
}

build_openmpt() { # srcdir prefix
  cd "$1"
  "${cross_pkg_config[@]}" ./configure --host=$host --prefix="$2" \
    --disable-shared --enable-static \
    --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc \
    --without-zlib --with-mpg123 --with-ogg --with-vorbis --with-vorbisfile \
    --without-pulseaudio --without-portaudio \
    --without-portaudiocpp --without-sdl2 --without-sndfile --without-flac
  make -j "$jobs"
  make install
  # The decoders must really be in: configure quietly drops a library it
  # cannot find.
  grep -q 'libmpg123' "$2/lib/pkgconfig/libopenmpt.pc"
  grep -q 'vorbisfile' "$2/lib/pkgconfig/libopenmpt.pc"
}

# The static library of recipe r2 must not be found beside the DLL's.
rm -f "$cache/prefix/lib/libmpg123.a"
build_cached mpg123 build_mpg123 -dll
build_cached libogg build_ogg
build_cached libvorbis build_vorbis
build_cached libopenmpt build_openmpt "-$RECIPE"
