# shellcheck shell=bash
# Builds Debian source packages into an immutable, machine-wide cache
# (sourced by scripts/build-deps.sh and tests/scripts/deps_cache_test.sh).
#
# One prefix per recipe version:
#   ${cache}/<toolchain>-<key>/{include,lib,lib/pkgconfig,RECIPE.txt,logs}
# plus FILES.txt, one line per installed file naming the source package it
# came from, "<source package> <version> <path in the prefix>", and
# share/licences/<source package>.copyright, the source's debian/copyright
# (make_issue --bundle finds a linked file's notice through them).
# where <key> is a hash of everything that decides its contents: this file,
# the driver, the toolchain file and every library recipe (their text), the
# compiler's version and the Debian source version of every package. A
# prefix is assembled in a temporary folder beside it and renamed into place
# once, complete; nothing writes to it after that. Two runs that race both
# build, one rename wins and the other run discards its copy and uses the
# winner's. A lock per key only saves the duplicate work (SOLVANE_DEPS_LOCK=0
# turns it off). Folders of other layouts in the cache are left alone.
#
# The caller sets `cache` (the cache folder) and `log_name`, then calls
# deps_prefix TOOLCHAIN_FILE RECIPE_FILE... ; each recipe file defines
# recipe_<library> SRCDIR PREFIX and sets `<library>_source` (the Debian
# source package).

log() { echo "$log_name: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then deps_sudo=(sudo); else deps_sudo=(); fi

# Source entries: derived from the binary entries already configured, so the
# same mirror and suites serve `apt-get source`. Nothing here names a host.
# Serialised machine-wide; the files are written whole (renamed into place).
ensure_deb_src() {
  if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  (
    flock 7
    if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/; then
      exit 0
    fi
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      # Keep only stanzas whose Types include deb; rewrite them as deb-src.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
    done
    for l in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$l" ] || continue
      sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$l" >>"$tmp.list"
    done 2>/dev/null || true
    if [ -s "$tmp" ]; then
      "${deps_sudo[@]}" install -m 644 "$tmp" /etc/apt/sources.list.d/.solvane-src.sources.new
      "${deps_sudo[@]}" mv -f /etc/apt/sources.list.d/.solvane-src.sources.new /etc/apt/sources.list.d/solvane-src.sources
    fi
    if [ -s "$tmp.list" ]; then
      "${deps_sudo[@]}" install -m 644 "$tmp.list" /etc/apt/sources.list.d/.solvane-src.list.new
      "${deps_sudo[@]}" mv -f /etc/apt/sources.list.d/.solvane-src.list.new /etc/apt/sources.list.d/solvane-src.list
    fi
    rm -f "$tmp" "$tmp.list"
    echo "$log_name: added source entries; updating package lists" >&2
    "${deps_sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  ) 7>"${TMPDIR:-/tmp}/solvane-deb-src.lock"
}

# The version `apt-get source` would fetch: the first one apt lists.
source_version() { # package
  { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ { print $2; exit }'
}

# Unpacks version $2 of source package $1 into the current folder; prints
# its folder. apt-get checks each downloaded file against the package's
# checksums. When the Debian packaging part (.diff.gz / .debian.tar.*)
# cannot be had, the upstream tarball alone is built: the packaging patches
# are not needed here.
fetch_source() { # package version
  apt-get source -qq --download-only "$1=$2" >/dev/null 2>&1 || true
  local dsc orig
  dsc="$(ls ./*.dsc 2>/dev/null | head -n1 || true)"
  if [ -n "$dsc" ] && dpkg-source -x --no-check "$dsc" src >/dev/null 2>&1; then
    echo "$PWD/src"
    return 0
  fi
  orig="$(ls ./*.orig.tar.* 2>/dev/null | head -n1 || true)"
  if [ -z "$orig" ]; then
    echo "$log_name: could not download the source of $1 $2" >&2
    return 1
  fi
  echo "$log_name: $1: building the upstream tarball $(basename "$orig")" >&2
  rm -rf src && mkdir src
  tar -xf "$orig" -C src --strip-components=1
  echo "$PWD/src"
}

# The cache folder, writable by this user.
open_cache() {
  [ -d "$cache" ] || "${deps_sudo[@]}" mkdir -p "$cache"
  [ -w "$cache" ] || "${deps_sudo[@]}" chown "$(id -u):$(id -g)" "$cache"
}

# Rewrites the temporary folder's name to the final one in the prefix's
# text files (pkg-config and CMake files name their own prefix) and drops
# libtool's .la files, which name it too and are not needed.
relocate_prefix() { # from to
  find "$1" -name '*.la' -delete
  local f
  while IFS= read -r f; do
    sed -i -e "s|$1|$2|g" "$f"
  done < <(grep -rlIF -- "$1" "$1" 2>/dev/null || true)
}

# Sets deps_key, deps_name and deps_inputs for the toolchain and recipes
# already sourced (`tc_name`, `tc_libs`, `tc_compiler_id`).
recipe_key() { # toolchain_file recipe_file...
  local lib pkg ver
  deps_inputs="toolchain $tc_name"$'\n'"compiler $(tc_compiler_id | tr '\n' ' ')"$'\n'
  for lib in "${tc_libs[@]}"; do
    pkg="${lib}_source"
    pkg="${!pkg}"
    ver="$(source_version "$pkg")"
    if [ -z "$ver" ]; then
      log "no source package $pkg known to apt"
      return 1
    fi
    deps_inputs+="source $lib $pkg $ver"$'\n'
  done
  local f
  for f in "${BASH_SOURCE[0]}" "${deps_driver:-}" "$@"; do
    [ -n "$f" ] || continue
    deps_inputs+="file $(basename "$f") $(sha256sum <"$f" | cut -c1-16)"$'\n'
  done
  deps_key="$(printf '%s' "$deps_inputs" | sha256sum | cut -c1-16)"
  deps_name="$tc_name-$deps_key"
}

# The files and links of a prefix, relative to it, sorted (its logs, lists
# and the .la files relocate_prefix drops left out).
prefix_files() { # prefix
  (cd "$1" && find . \( -type f -o -type l \) ! -path './logs/*' ! -name FILES.txt ! -name RECIPE.txt ! -name '*.la' |
    sed -e 's|^\./||' | LC_ALL=C sort)
}

# Builds every library of the toolchain into a fresh temporary prefix,
# in order (each finds the ones before it there).
build_into() { # tmp_prefix final_prefix
  local tmp="$1" final="$2" lib pkg ver work src t0
  mkdir -p "$tmp/lib/pkgconfig" "$tmp/include" "$tmp/logs"
  for lib in "${tc_libs[@]}"; do
    pkg="${lib}_source"
    pkg="${!pkg}"
    ver="$(awk -v l="$lib" '$1 == "source" && $2 == l { print $4 }' <<<"$deps_inputs")"
    log "$lib ($pkg $ver): building"
    t0=$(date +%s)
    work="$(mktemp -d "${TMPDIR:-/tmp}/solvane-$lib-XXXXXX")"
    prefix_files "$tmp" >"$work.before"
    # In the background and waited for: `set -e` holds only in a subshell
    # whose status is not tested (an `if` or `||` would switch it off).
    # The source's own copyright file goes with its files: the notice does
    # not depend on which version of a binary package the host has.
    (set -e; cd "$work"; src="$(fetch_source "$pkg" "$ver")"
      "recipe_$lib" "$src" "$tmp"
      if [ -f "$src/debian/copyright" ]; then
        mkdir -p "$tmp/share/licences"
        cp "$src/debian/copyright" "$tmp/share/licences/$pkg.copyright"
      fi) >"$tmp/logs/$lib.log" 2>&1 &
    if ! wait $!; then
      log "$lib: build failed; end of its log:"
      tail -n 40 "$tmp/logs/$lib.log" >&2 || true
      rm -rf "$work" "$work.before"
      return 1
    fi
    prefix_files "$tmp" | comm -13 "$work.before" - | sed -e "s|^|$pkg $ver |" >>"$tmp/FILES.txt"
    rm -rf "$work" "$work.before"
    log "$lib ($pkg $ver): built in $(($(date +%s) - t0)) s"
  done
  printf '%s' "$deps_inputs" >"$tmp/RECIPE.txt"
  relocate_prefix "$tmp" "$final"
}

# Prints the prefix of this recipe version, building it first when the
# cache lacks it.
deps_prefix() { # toolchain_file recipe_file...
  recipe_key "$@" || return 1
  local final="$cache/$deps_name"
  if [ -d "$final" ]; then
    log "cached in $final"
    echo "$final"
    return 0
  fi
  if [ "${SOLVANE_DEPS_LOCK:-1}" != 0 ]; then
    exec 9>"$cache/.lock-$deps_name"
    flock 9
    if [ -d "$final" ]; then
      exec 9>&-
      log "built meanwhile by another run: $final"
      echo "$final"
      return 0
    fi
  fi
  local tmp t0
  t0=$(date +%s)
  tmp="$(mktemp -d "$cache/.tmp-$deps_name-XXXXXX")"
  log "building $final"
  # Waited for, not tested: the recipes run with `set -e` in force.
  build_into "$tmp" "$final" &
  if ! wait $!; then
    rm -rf "$tmp"
    return 1
  fi
  chmod 755 "$tmp"
  # rename(2) of a folder onto an existing, non-empty one fails: the first
  # complete copy stays, a later one is discarded.
  if mv -T "$tmp" "$final" 2>/dev/null; then
    log "built in $(($(date +%s) - t0)) s: $final"
  else
    rm -rf "$tmp"
    [ -d "$final" ] || { log "could not rename into $final"; return 1; }
    log "another run finished first; using $final"
  fi
  exec 9>&-
  echo "$final"
}
