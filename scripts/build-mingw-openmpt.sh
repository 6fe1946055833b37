#!/usr/bin/env bash
# Builds libopenmpt (the module player behind engine/audio) for
# x86_64-w64-mingw32 from Debian's source package, as a static library with
# a pkg-config file, into the same cache as scripts/build-mingw-deps.sh:
#   ${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}/libopenmpt-<version>/
# and links it into ${cache}/prefix. Built once per machine and version.
# Debian's source is the autotools release; it is configured without every
# optional library (zlib, mpg123, ogg, vorbis, FLAC, sndfile, audio APIs):
# the tracker formats, MO3 included, need none of them. Logs go to stderr.
set -euo pipefail

cache="${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}"
host=x86_64-w64-mingw32
jobs="${JOBS:-6}"
if [ "$jobs" -gt 6 ]; then jobs=6; fi
pkg=libopenmpt

log() { echo "build-mingw-openmpt: $*" >&2; }

command -v $host-g++ >/dev/null || { log "$host-g++ missing"; exit 1; }
ver="$({ apt-cache showsrc "$pkg" 2>/dev/null || true; } | awk '/^Version:/ { print $2; exit }')"
if [ -z "$ver" ]; then
  log "no source package $pkg known to apt (scripts/build-mingw-deps.sh adds the source entries)"
  exit 1
fi
mkdir -p "$cache"
dir="$cache/$pkg-${ver//[:~]/_}"

# Own lock: the caller may hold the cache's main lock.
exec 8>"$cache/.lock-$pkg"
flock 8

build() { # srcdir prefix
  cd "$1"
  # Only the cross prefix; never the host's .pc files.
  PKG_CONFIG_LIBDIR="$2/lib/pkgconfig" PKG_CONFIG_PATH="" \
    ./configure --host=$host --prefix="$2" \
    --disable-shared --enable-static \
    --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc \
    --without-zlib --without-mpg123 --without-ogg --without-vorbis \
    --without-vorbisfile --without-pulseaudio --without-portaudio \
    --without-portaudiocpp --without-sdl2 --without-sndfile --without-flac
  make -j "$jobs"
  make install
}

if [ -f "$dir/.done" ]; then
  log "$pkg $ver: cached in $dir"
else
  log "$pkg $ver: building into $dir"
  work="$(mktemp -d)"
  rm -rf "$dir"
  if ! (
    set -e
    cd "$work"
    apt-get source -qq --download-only "$pkg" >/dev/null 2>&1 || true
    dsc="$(ls ./*.dsc 2>/dev/null | head -n1 || true)"
    if [ -n "$dsc" ] && dpkg-source -x --no-check "$dsc" src >/dev/null 2>&1; then
      :
    else
      orig="$(ls ./*.orig.tar.* 2>/dev/null | head -n1 || true)"
      [ -n "$orig" ] || { log "could not download the source of $pkg"; exit 1; }
      rm -rf src && mkdir src
      tar -xf "$orig" -C src --strip-components=1
    fi
    build "$work/src" "$dir" >"$work/build.log" 2>&1
  ); then
    log "$pkg: build failed; end of its log:"
    tail -n 40 "$work/build.log" >&2 || true
    rm -rf "$work" "$dir"
    exit 1
  fi
  rm -rf "$work"
  touch "$dir/.done"
fi

mkdir -p "$cache/prefix/lib/pkgconfig" "$cache/prefix/include"
cp -a "$dir/lib/." "$cache/prefix/lib/"
cp -a "$dir/include/." "$cache/prefix/include/"
for pc in "$dir"/lib/pkgconfig/*.pc; do
  sed -e "s|^prefix=.*|prefix=$cache/prefix|" \
    -e "s|^exec_prefix=.*|exec_prefix=\${prefix}|" \
    -e "s|^libdir=.*|libdir=\${exec_prefix}/lib|" \
    -e "s|^includedir=.*|includedir=\${prefix}/include|" \
    "$pc" >"$cache/prefix/lib/pkgconfig/$(basename "$pc")"
done
