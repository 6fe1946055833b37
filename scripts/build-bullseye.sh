#!/usr/bin/env bash
# viewer_x11 for older Linux: built in a Debian 11 (bullseye) root, so that
# it and the libraries the Linux archive carries need glibc 2.31 at most
# (Debian 11, Ubuntu 20.04 and newer). make_issue --bundle takes the result
# when it exists (OUT/ship/, default build-bullseye/ship/):
#   viewer_x11          the program (with its link map viewer_x11.map)
#   lib/                libopenmpt.so.0 and those of its libraries a plain
#                       desktop lacks, each under its soname
#   notices/            the copyright files of their Debian packages
#   notices.txt         "FILE<TAB>PACKAGE<TAB>VERSION<TAB>NOTICE" for every
#                       library linked into the viewer or loaded by it and
#                       the carried ones (FILE "lib/NAME" for those)
# Needs root (debootstrap, chroot) and the Debian archive; the root is made
# once per machine (scripts/debian-root.sh).
#   scripts/build-bullseye.sh [OUT]     (JOBS=N, default 4)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$src/build-bullseye}"
jobs="${JOBS:-4}"
# shellcheck source=scripts/debian-root.sh
. "$src/scripts/debian-root.sh"
log() { echo "build-bullseye: $*"; }
fail() {
  echo "build-bullseye: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and chroot); run it with sudo"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/deps/package.txt lists the packages)"
done

start=$(date +%s)
# What building viewer_x11 needs (scripts/deps/run.txt less the tools').
root="$(debian_root bullseye-build bullseye build-essential cmake pkg-config python3 \
  libx11-dev libxext-dev libopenjp2-7-dev libpixman-1-dev libopenmpt-dev libasound2-dev)"
log "root $root ($(($(date +%s) - start)) s)"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
owner="$(stat -c %u:%g "$src")"
chown "$owner" "$out"
t0=$(date +%s)
# As the checkout's owner; the source read-only.
in_debian_root "$root" "$src:/src:ro" "$out:/out" -- \
  setpriv --reuid="${owner%:*}" --regid="${owner#*:}" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 sh -c "
    set -e
    cmake -S /src -B /out/cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_VIEWER_ONLY=ON \
      -DSOLVANE_WERROR=ON >/out/configure.log
    cmake --build /out/cmake -j $jobs --target viewer_x11 >/out/build.log" ||
  { tail -n 30 "$out/configure.log" "$out/build.log" 2>/dev/null; fail "the build in the bullseye root failed"; }
log "viewer_x11 built in $(($(date +%s) - t0)) s"

# The shipment, collected in the root: what the viewer links and loads, the
# libraries carried in lib/ (the same choice as make_issue's for this system:
# libopenmpt and what it needs beyond the libraries of every desktop, listed
# in tools/make_issue/desktop_libraries.txt), and each file's package notice.
desktop=" $(grep -v '^#' "$src/tools/make_issue/desktop_libraries.txt" | tr '\n' ' ')"
rm -rf "$out/ship.new"
mkdir -p "$out/ship.new"
chown "$owner" "$out/ship.new"
in_debian_root "$root" "$out:/out" -- \
  setpriv --reuid="${owner%:*}" --regid="${owner#*:}" --clear-groups \
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 DESKTOP="$desktop" bash -c '
    set -euo pipefail
    ship=/out/ship.new
    viewer=/out/cmake/engine/device/x11/viewer_x11
    cp "$viewer" "$viewer.map" "$ship/"
    mkdir -p "$ship/lib" "$ship/notices"
    desktop=$DESKTOP
    ldd_paths() { ldd "$1" | sed -n -e "s/^[[:space:]]*\([^ ]*\) => \(\/[^ ]*\) (.*/\1 \2/p" -e "s/^[[:space:]]*\(\/[^ ]*\) (.*/\1 \1/p"; }
    openmpt=$(ldconfig -p | sed -n "s/^[[:space:]]*libopenmpt\.so\.0 (libc6,x86-64) => //p" | head -n 1)
    [ -n "$openmpt" ] || { echo "no libopenmpt.so.0 in the root" >&2; exit 1; }
    carried=("libopenmpt.so.0 $openmpt")
    while read -r name path; do
      name=${name##*/}
      case "$desktop" in *" ${name%%.so*} "*) continue ;; esac
      carried+=("$name $path")
    done < <(ldd_paths "$openmpt")
    files=()
    # Archives and objects of the link map, then what ldd resolves.
    while read -r f; do files+=("$f"); done < <(grep -o -E "(^LOAD |[ (])/[^ ():]+\.(a|o|so[.0-9]*)" "$viewer.map" |
      sed -E "s/^(LOAD |[ (])//" | sort -u)
    while read -r name path; do files+=("$path"); done < <(ldd_paths "$viewer")
    names=" "
    for c in "${carried[@]}"; do names+="${c%% *} "; done
    for c in "${carried[@]}"; do
      while read -r name path; do
        case "$names" in *" $name "*) ;; *) files+=("$path") ;; esac
      done < <(ldd_paths "${c#* }")
    done
    notice() {  # FILE SHOWN: one line of notices.txt, its copyright file copied
      local real pkg ver plain
      real=$(readlink -f "$1")
      pkg=$(dpkg-query -S "$real" 2>/dev/null || dpkg-query -S "$1" 2>/dev/null || dpkg-query -S "/usr$real" 2>/dev/null || dpkg-query -S "${real#/usr}" 2>/dev/null) ||
        { echo "no package holds $1" >&2; exit 1; }
      pkg=${pkg%%: *}
      ver=$(dpkg-query -W -f="\${Version}" "$pkg")
      plain=${pkg%%:*}
      [ -f "/usr/share/doc/$plain/copyright" ] || { echo "no copyright file for $plain" >&2; exit 1; }
      cp "/usr/share/doc/$plain/copyright" "$ship/notices/$plain.copyright"
      printf "%s\t%s\t%s\t%s\n" "$2" "$plain" "$ver" "$plain.copyright"
    }
    {
      for c in "${carried[@]}"; do
        cp -L "${c#* }" "$ship/lib/${c%% *}"
        notice "${c#* }" "lib/${c%% *}"
      done
      printf "%s\n" "${files[@]}" | sort -u | while read -r f; do notice "$f" "$f"; done
    } >"$ship/notices.txt"
  ' || fail "collecting the shipment in the bullseye root failed"
rm -rf "$out/ship"
mv "$out/ship.new" "$out/ship"
log "$out/ship: viewer_x11, lib/ ($(cd "$out/ship/lib" && echo *)), notices.txt"
log "ok in $(($(date +%s) - start)) s"
