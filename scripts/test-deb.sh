#!/usr/bin/env bash
# The Debian package (make deb) in a clean Debian 12 root: lintian finds no
# errors, `apt-get install ./solvane_<version>_amd64.deb` installs it with its
# dependencies, and there make_issue --init, a build, a check and viewer_x11
# on a virtual X server work. Needs root (chroot) and the Debian archive.
#   scripts/test-deb.sh [DEB]     (default: build-deb/solvane_*_amd64.deb)
# The clean root is made once per machine by debootstrap --variant=minbase
# (scripts/debian-root.sh: under /var/cache or $SOLVANE_ROOT_CACHE, never
# changed afterwards); each run works on a copy of it, removed at the end.
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root_dir"
# shellcheck source=scripts/debian-root.sh
. "$root_dir/scripts/debian-root.sh"
# shellcheck source=scripts/xvfb.sh
. "$root_dir/scripts/xvfb.sh"
deb="${1:-$(ls build-deb/solvane_*_amd64.deb 2>/dev/null | head -n 1 || true)}"
start=$(date +%s)
log() { echo "test-deb: $*"; }
fail() {
  echo "test-deb: FAILED: $*" >&2
  exit 1
}

[ -n "$deb" ] && [ -f "$deb" ] || fail "no package (make deb builds build-deb/solvane_<version>_amd64.deb)"
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot into the clean root)"
missing=()
for tool in debootstrap lintian chroot Xvfb xdotool; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing ${missing[*]} (scripts/deps/package.txt lists the packages)"

log "lintian $deb"
lintian_out="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)"
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

# The clean Debian 12 root, made once per machine (scripts/debian-root.sh).
clean_root="$(debian_root clean-bookworm bookworm)"

work="$(mktemp -d /var/tmp/solvane-debroot-XXXXXX)"
xvfb_pid=""
cleanup() {
  for m in "$work/root/tmp/.X11-unix" "$work/root/dev" "$work/root/proc"; do
    mountpoint -q "$m" 2>/dev/null && umount -l "$m"
  done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$clean_root" "$work/root"
r="$work/root"
# The same archive, updates and security entries as this machine.
rm -f "$r/etc/apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb([ \t\n]|$)/' "$f" >"$r/etc/apt/sources.list.d/$(basename "$f")"
done
grep -sh '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  >"$r/etc/apt/sources.list" || true
cp /etc/resolv.conf "$r/etc/resolv.conf"
mount -t proc proc "$r/proc"
mount --bind /dev "$r/dev"
mkdir -p "$r/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$r/tmp/.X11-unix"
cp "$deb" "$r/tmp/"
in_root() { chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

t0=$(date +%s)
in_root apt-get -o DPkg::Lock::Timeout=900 update -qq
in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; fail "apt-get install ./$(basename "$deb") failed"; }
grep -E '^(Need to get|After this operation)' "$work/install.log" | sed 's/^/test-deb: /' || true
log "installed in $(($(date +%s) - t0)) s; the package itself: $(in_root dpkg-query -W -f='${Installed-Size}' solvane) KiB"

for prog in make_issue imgdecode viewer_x11; do
  v="$(in_root "$prog" --version)" || fail "$prog --version"
  log "$v"
done
in_root man -w make_issue >/dev/null 2>&1 || [ -f "$r/usr/share/man/man1/make_issue.1.gz" ] || fail "no make_issue.1"
in_root make_issue --init /tmp/src >/dev/null || fail "make_issue --init"
in_root make_issue /tmp/src /tmp/issue >/dev/null || fail "make_issue SOURCE_DIR OUT_DIR"
in_root make_issue --check /tmp/issue | tail -n 1

# viewer_x11 on a virtual X server of this machine (its socket is bound into
# the root), found by its title, closed with Escape.
start_xvfb 640x480x24 "$work/xvfb.log" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
chroot "$r" env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="$display" viewer_x11 /tmp/issue \
  >"$work/viewer.out" 2>&1 &
viewer=$!
win=""
for _ in $(seq 600); do
  win="$(DISPLAY="$display" xdotool search --name '^Kalmaris #4 \(2007\)$' 2>/dev/null | head -n 1 || true)"
  [ -n "$win" ] && break
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.1
done
[ -n "$win" ] || { cat "$work/viewer.out"; fail "the viewer's window did not appear"; }
DISPLAY="$display" xdotool windowfocus --sync "$win" key Escape
status=0
wait "$viewer" || status=$?
[ "$status" -eq 0 ] || { cat "$work/viewer.out"; fail "viewer_x11 ended with $status"; }
grep -q 'BYE !' "$r/tmp/issue/log.txt" || fail "no BYE ! in the viewer's log"
log "ok in $(($(date +%s) - start)) s"
