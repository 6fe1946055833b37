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
RECIPE=r2

log() { echo "build-mingw-openmpt: $*" >&2; }

command -v $host-g++ >/dev/null || { log "$host-g++ missing"; exit 1; }
mkdir -p "$cache"

# Own lock: the caller may hold the cache's main lock.
exec 8>"$cache/.lock-openmpt"
flock 8

src_version() {
  { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ { print $2; exit }'
}

# Only the cross prefix is seen by pkg-config, never the host's .pc files.
cross_pkg_config=(env PKG_CONFIG_LIBDIR="$cache/prefix/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="")

build_mpg123() { # srcdir prefix
  cd "$1"
  "${cross_pkg_config[@]}" ./configure --host=$host --prefix="$2" \
    --disable-shared --enable-static \
    --disable-components --enable-libmpg123 \
    --with-cpu=x86-64 --disable-network --disable-modules
  make -j "$jobs"
  make install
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

# Unpacks the source package $1 into the current folder; prints its folder.
# apt-get checks each downloaded file against the package's checksums.
fetch_source() {
  apt-get source -qq --download-only "$1" >/dev/null 2>&1 || true
  local dsc orig
  dsc="$(ls ./*.dsc 2>/dev/null | head -n1 || true)"
  if [ -n "$dsc" ] && dpkg-source -x --no-check "$dsc" src >/dev/null 2>&1; then
    echo "$PWD/src"
    return 0
  fi
  orig="$(ls ./*.orig.tar.* 2>/dev/null | head -n1 || true)"
  [ -n "$orig" ] || { log "could not download the source of $1"; return 1; }
  rm -rf src && mkdir src
  tar -xf "$orig" -C src --strip-components=1
  echo "$PWD/src"
}

# Links a built folder into the shared prefix, its .pc files pointed there.
link_into_prefix() { # dir
  mkdir -p "$cache/prefix/lib/pkgconfig" "$cache/prefix/include"
  cp -a "$1/lib/." "$cache/prefix/lib/"
  cp -a "$1/include/." "$cache/prefix/include/"
  local pc
  for pc in "$1"/lib/pkgconfig/*.pc; do
    sed -e "s|^prefix=.*|prefix=$cache/prefix|" \
      -e "s|^exec_prefix=.*|exec_prefix=\${prefix}|" \
      -e "s|^libdir=.*|libdir=\${exec_prefix}/lib|" \
      -e "s|^includedir=.*|includedir=\${prefix}/include|" \
      "$pc" >"$cache/prefix/lib/pkgconfig/$(basename "$pc")"
  done
}

# Builds source package $1 with function $2 into ${cache}/$1-<version>$3.
build_cached() { # package function [key suffix]
  local pkg="$1" fn="$2" suffix="${3:-}" ver dir
  ver="$(src_version "$pkg")"
  if [ -z "$ver" ]; then
    log "no source package $pkg known to apt (scripts/build-mingw-deps.sh adds the source entries)"
    exit 1
  fi
  dir="$cache/$pkg-${ver//[:~]/_}$suffix"
  if [ -f "$dir/.done" ]; then
    log "$pkg $ver: cached in $dir"
  else
    log "$pkg $ver: building into $dir"
    local work t0
    t0=$(date +%s)
    work="$(mktemp -d)"
    rm -rf "$dir"
    if ! (set -e; cd "$work"; src="$(fetch_source "$pkg")"; "$fn" "$src" "$dir" >"$work/build.log" 2>&1); then
      log "$pkg: build failed; end of its log:"
      tail -n 40 "$work/build.log" >&2 || true
      rm -rf "$work" "$dir"
      exit 1
    fi
    rm -rf "$work"
    touch "$dir/.done"
    log "$pkg $ver: built in $(($(date +%s) - t0)) s"
  fi
  link_into_prefix "$dir"
}

build_cached mpg123 build_mpg123
build_cached libogg build_ogg
build_cached libvorbis build_vorbis
build_cached libopenmpt build_openmpt "-$RECIPE"
