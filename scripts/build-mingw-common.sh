# shellcheck shell=bash disable=SC2154
# Shared by scripts/build-mingw-deps.sh, scripts/build-mingw-openmpt.sh and
# scripts/build-wasm-deps.sh (sourced, not run): Debian source packages built
# once per version into
#   ${cache}/<package>-<version>[<suffix>]/
# and linked into ${cache}/prefix. The caller sets `cache`, `log_name` and
# the build functions; each gets the source folder and its install prefix.

log() { echo "$log_name: $*" >&2; }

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

# Links a built folder into the shared prefix; pkg-config files name their
# own prefix (everything else is relative to it): point them at the shared one.
link_into_prefix() { # dir
  mkdir -p "$cache/prefix/lib/pkgconfig" "$cache/prefix/include"
  cp -a "$1/lib/." "$cache/prefix/lib/"
  cp -a "$1/include/." "$cache/prefix/include/"
  if [ -d "$1/bin" ]; then
    mkdir -p "$cache/prefix/bin"
    cp -a "$1/bin/." "$cache/prefix/bin/"
  fi
  local pc
  for pc in "$1"/lib/pkgconfig/*.pc; do
    sed -e "s|^prefix=.*|prefix=$cache/prefix|" "$pc" >"$cache/prefix/lib/pkgconfig/$(basename "$pc")"
  done
}

# mpg123's decoding library alone, built in its source folder (the current
# one), into prefix $1: the programs and its other libraries are not needed.
install_libmpg123() { # prefix
  mkdir -p "$1/lib/pkgconfig" "$1/include"
  cp src/libmpg123/.libs/libmpg123.a "$1/lib/"
  cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$1/include/"
  cp libmpg123.pc "$1/lib/pkgconfig/"
}

# Builds source package $1 with function $2 into ${cache}/$1-<version>$3
# unless that is done; logs the seconds a build took.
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

# Creates the cache folder, adds the source entries apt needs to name source
# versions (once per machine) and serialises concurrent runs on one machine:
# the lock lasts until the caller exits.
open_cache() {
  "${sudo_cmd[@]}" mkdir -p "$cache"
  [ -w "$cache" ] || "${sudo_cmd[@]}" chown "$(id -u):$(id -g)" "$cache"
  ensure_deb_src
  exec 9>"$cache/.lock"
  flock 9
}
