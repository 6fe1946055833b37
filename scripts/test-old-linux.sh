#!/usr/bin/env bash
# The Linux archive on older and current Debian: make_issue --bundle packs
# the demo issue with the viewer of scripts/build-bullseye.sh, and in minimal
# Debian 11 and Debian 12 roots (debootstrap --variant=minbase with only
# libx11-6, libxext6 and libasound2) an ordinary user unpacks it and runs
# viewer_x11 on a virtual X server of this machine: the window shows the
# contents (a screenshot with xwd), and with "sound 1" and ALSA's null device
# the music plays from the archive's lib/ (log.txt). Needs root (debootstrap,
# chroot) and the Debian archive; the roots are made once per machine
# (scripts/debian-root.sh).
#   scripts/test-old-linux.sh [BUILD] [BULLSEYE_BUILD]
#   (defaults build and build-bullseye; make test-old-linux builds both)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$src/build}"
bullseye="${2:-$src/build-bullseye}"
# shellcheck source=scripts/debian-root.sh
. "$src/scripts/debian-root.sh"
# shellcheck source=scripts/xvfb.sh
. "$src/scripts/xvfb.sh"
log() { echo "test-old-linux: $*"; }
fail() {
  echo "test-old-linux: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and chroot); run it with sudo"
missing=()
for tool in debootstrap unshare chroot Xvfb xdotool xwd convert tar; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing ${missing[*]} (scripts/deps/package.txt and x11.txt list the packages)"
make_issue="$build/tools/make_issue"
[ -x "$make_issue" ] || fail "no $make_issue (make build)"
[ -f "$bullseye/ship/notices.txt" ] || fail "no $bullseye/ship (scripts/build-bullseye.sh builds it)"

work="$(mktemp -d /var/tmp/solvane-oldlinux-XXXXXX)"
xvfb_pid=""
viewer_pid=""
cleanup() {
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The demo issue with its music, bundled for Linux alone.
"$make_issue" --demo "$src/demo/issue" "$work/issue" >/dev/null || fail "make_issue --demo"
grep -qE '^[[:space:]]*sound[[:space:]]+1' "$work/issue/config.ini" || fail "the demo issue has no \"sound 1\""
name=issue
"$make_issue" --bundle "$work/issue" "$work/dist" --targets linux --viewer-x11 "$bullseye/ship/viewer_x11" \
  >"$work/bundle.out" || { cat "$work/bundle.out"; fail "make_issue --bundle"; }
archive="$work/dist/$name-linux.tar.gz"
needs="$(sed -n 's/^bundle: linux archive needs glibc \([0-9.]*\) or later.*/\1/p' "$work/bundle.out")"
[ -n "$needs" ] || { cat "$work/bundle.out"; fail "make_issue --bundle named no glibc"; }
log "$(basename "$archive"): $(stat -c %s "$archive") bytes, needs glibc $needs"
[ "$(printf '%s\n2.31\n' "$needs" | sort -V | tail -n 1)" = 2.31 ] || fail "the archive needs glibc $needs, newer than Debian 11's 2.31"
tar -xzOf "$archive" "$name/README.txt" | grep -q "glibc $needs" || fail "README.txt does not name glibc $needs"

# A virtual X server of this machine; the roots reach it by its socket.
start_xvfb 800x600x24 "$work/xvfb.log" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }

for suite in bullseye bookworm; do
  root="$(debian_root run-$suite "$suite" libx11-6 libxext6 libasound2)"
  home="$work/home-$suite"
  mkdir -p "$home"
  chown 1000:1000 "$home"
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
  chown 1000:1000 "$home/.asoundrc"
  as_reader() {
    in_debian_root "$root" "$home:/home/reader" "$work/dist:/work:ro" "/tmp/.X11-unix:/tmp/.X11-unix" -- \
      setpriv --reuid=1000 --regid=1000 --clear-groups \
      env -i PATH=/usr/bin:/bin HOME=/home/reader LANG=C.UTF-8 DISPLAY="$display" "$@"
  }
  as_reader sh -c "cd /home/reader && tar -xzf /work/$(basename "$archive")" || fail "$suite: unpacking as reader"
  log "$suite: $(as_reader ldd --version | head -n 1)"
  # The music can only come from the archive's lib/.
  ! as_reader sh -c '/sbin/ldconfig -p | grep -q libopenmpt' || fail "$suite: the root has a libopenmpt of its own"
  as_reader "/home/reader/$name/viewer_x11" >"$work/viewer-$suite.out" 2>&1 &
  viewer_pid=$!
  win=""
  until [ -n "$win" ]; do
    win="$(DISPLAY="$display" xdotool search --name '^Kalmaris #4 \(2007\)$' 2>/dev/null | head -n 1 || true)"
    [ -n "$win" ] || kill -0 "$viewer_pid" 2>/dev/null || {
      cat "$work/viewer-$suite.out" "$home/$name/log.txt" 2>/dev/null
      fail "$suite: the viewer ended before its window appeared"
    }
    [ -n "$win" ] || sleep 0.1
  done
  # The music is loaded once the sound output runs.
  until grep -qs 'audio: loaded ' "$home/$name/log.txt"; do
    kill -0 "$viewer_pid" 2>/dev/null || { cat "$home/$name/log.txt"; fail "$suite: the viewer ended before its music loaded"; }
    if grep -qs 'cannot load\|music stays silent' "$home/$name/log.txt"; then
      cat "$home/$name/log.txt"
      fail "$suite: the music did not load"
    fi
    sleep 0.1
  done
  # The contents drawn: the window's picture has many colours, not one.
  DISPLAY="$display" xdotool windowmap --sync "$win" 2>/dev/null || true
  colours=0
  until [ "$colours" -gt 16 ]; do
    kill -0 "$viewer_pid" 2>/dev/null || fail "$suite: the viewer ended before it drew its contents"
    xwd -display "$display" -id "$win" -silent >"$work/shot-$suite.xwd" 2>/dev/null || true
    colours="$(convert "xwd:$work/shot-$suite.xwd" -format %k info: 2>/dev/null || echo 0)"
    [ "$colours" -gt 16 ] || sleep 0.1
  done
  convert "xwd:$work/shot-$suite.xwd" "$work/shot-$suite.png"
  DISPLAY="$display" xdotool windowfocus --sync "$win" key Escape
  status=0
  wait "$viewer_pid" || status=$?
  viewer_pid=""
  [ "$status" -eq 0 ] || { cat "$work/viewer-$suite.out" "$home/$name/log.txt"; fail "$suite: viewer_x11 ended with $status"; }
  grep -q 'BYE !' "$home/$name/log.txt" || fail "$suite: no BYE ! in log.txt"
  ! grep -q 'cannot load' "$home/$name/log.txt" || { cat "$home/$name/log.txt"; fail "$suite: log.txt reports a library it cannot load"; }
  log "$suite: contents shown ($colours colours), music loaded from lib/, closed"
done
[ -z "${SOLVANE_OLDLINUX_KEEP:-}" ] || cp "$work"/shot-*.png "$SOLVANE_OLDLINUX_KEEP"/
log "ok"
