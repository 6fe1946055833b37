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

log() { echo "build-mingw-deps: $*" >&2; }

# Source entries: derived from the binary entries already configured, so the
# same mirror and suites serve `apt-get source`. Nothing here names a host.
ensure_deb_src() {
  if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  local out=/etc/apt/sources.list.d/solvane-src.sources
  local tmp
  tmp="$(mktemp)"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Keep only stanzas whose Types include deb; rewrite them as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  local l
  for l in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$l" ] || continue
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$l" >>"$tmp.list"
  done 2>/dev/null || true
  if [ -s "$tmp" ]; then
    "${sudo_cmd[@]}" install -m 644 "$tmp" "$out"
  fi
  if [ -s "$tmp.list" ]; then
    "${sudo_cmd[@]}" install -m 644 "$tmp.list" /etc/apt/sources.list.d/solvane-src.list
  fi
  rm -f "$tmp" "$tmp.list"
  log "added source entries; updating package lists"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
}

src_version() {
  { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ { print $2; exit }'
}

# Unpacks the source package $1 into the current folder; prints its folder.
# apt-get checks each downloaded file against the package's checksums. When
# the Debian packaging part (.diff.gz / .debian.tar.*) cannot be had, the
# upstream tarball alone is built: the packaging patches are not needed here.
fetch_source() {
  apt-get source -qq --download-only "$1" >/dev/null 2>&1 || true
  local dsc orig
  dsc="$(ls ./*.dsc 2>/dev/null | head -n1 || true)"
  if [ -n "$dsc" ] && dpkg-source -x --no-check "$dsc" src >/dev/null 2>&1; then
    echo "$PWD/src"
    return 0
  fi
  orig="$(ls ./*.orig.tar.* 2>/dev/null | head -n1 || true)"
  if [ -z "$orig" ]; then
    log "could not download the source of $1"
    return 1
  fi
  log "$1: building the upstream tarball $(basename "$orig")"
  rm -rf src && mkdir src
  tar -xf "$orig" -C src --strip-components=1
  echo "$PWD/src"
}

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

# Builds package $1 with function $2 into ${cache}/$1-<version> unless done.
build_cached() {
  local pkg="$1" fn="$2" ver dir
  ver="$(src_version "$pkg")"
  if [ -z "$ver" ]; then
    log "no source package $pkg known to apt"
    return 1
  fi
  dir="$cache/$pkg-${ver//[:~]/_}"
  if [ -f "$dir/.done" ]; then
    log "$pkg $ver: cached in $dir"
  else
    log "$pkg $ver: building into $dir"
    local work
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
  fi
  # The shared prefix links every cached package in one tree for pkg-config.
  mkdir -p "$cache/prefix/lib/pkgconfig" "$cache/prefix/include"
  cp -a "$dir/lib/." "$cache/prefix/lib/"
  cp -a "$dir/include/." "$cache/prefix/include/"
  # pkg-config files name their own prefix; point them at the shared one.
  local pc
  for pc in "$dir"/lib/pkgconfig/*.pc; do
    sed -e "s|^prefix=.*|prefix=$cache/prefix|" "$pc" >"$cache/prefix/lib/pkgconfig/$(basename "$pc")"
  done
}

command -v $host-gcc >/dev/null || { log "$host-gcc missing"; exit 1; }
"${sudo_cmd[@]}" mkdir -p "$cache"
[ -w "$cache" ] || "${sudo_cmd[@]}" chown "$(id -u):$(id -g)" "$cache"

# Source entries are needed to ask apt for source versions; adding them is
# done once per machine.
ensure_deb_src

# Serialise concurrent runs on one machine.
exec 9>"$cache/.lock"
flock 9
build_cached openjpeg2 build_openjpeg
build_cached pixman build_pixman
# libopenmpt (the music) has a script of its own, sharing the cache.
if [ -x "$(dirname "$0")/build-mingw-openmpt.sh" ]; then "$(dirname "$0")/build-mingw-openmpt.sh" >&2; fi
echo "$cache/prefix"
