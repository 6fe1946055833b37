# shellcheck shell=bash
# Debian roots made by debootstrap, cached once per machine (sourced by
# scripts/build-bullseye.sh and scripts/test-old-linux.sh; needs root).
#   debian_root NAME SUITE PACKAGE...
# prints the root's folder, /var/cache/solvane-NAME-<hash of the recipe>
# ($SOLVANE_ROOT_CACHE instead of /var/cache): debootstrap --variant=minbase
# of SUITE, then the packages with apt-get (no recommends), and an ordinary
# user "reader" (uid 1000, home /home/reader). A root is
# assembled in a temporary folder beside it and renamed into place once it is
# complete; it is never changed afterwards (a new recipe has a new hash).
# Concurrent runs wait on the same lock file. The archive is the one this
# machine's apt sources name, with this machine's suite replaced by SUITE;
# nothing here names a host.
#   in_debian_root ROOT [MOUNT...] -- COMMAND...
# runs COMMAND in the root, read-only, in a mount namespace of its own (the
# mounts vanish with it): a tmpfs on /tmp, /proc, /dev/null & co, and each
# MOUNT "SOURCE:TARGET[:ro]", a bind mount of SOURCE at TARGET in the root.

DEBIAN_ROOT_RECIPE=r1

debian_root_fail() {
  echo "debian-root: FAILED: $*" >&2
  exit 1
}

# The machine's own suite (bookworm) and the archive entries that name it,
# one "URI SUITE" a line (binary entries only, main component).
debian_root_sources() {
  local own
  own="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$own" ] || debian_root_fail "no VERSION_CODENAME in /etc/os-release"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk 'BEGIN { RS = "" } /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
             uri = ""; suites = ""
             n = split($0, lines, "\n")
             for (i = 1; i <= n; i++) {
               if (lines[i] ~ /^URIs:/) { uri = lines[i]; sub(/^URIs:[ \t]*/, "", uri); sub(/[ \t].*/, "", uri) }
               if (lines[i] ~ /^Suites:/) { suites = lines[i]; sub(/^Suites:[ \t]*/, "", suites) }
             }
             m = split(suites, s, /[ \t]+/)
             for (j = 1; j <= m; j++) if (uri != "" && s[j] != "") print uri, s[j]
           }' "$f"
    done
    sed -n -e 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]].*/\2 \3/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | awk -v own="$own" '$2 == own || index($2, own "-") == 1'
}

debian_root() {
  local name="$1" suite="$2"
  shift 2
  local packages="$*"
  local base="${SOLVANE_ROOT_CACHE:-/var/cache}"
  local recipe hash cache
  recipe="$DEBIAN_ROOT_RECIPE minbase $suite main updates security, user reader: $packages"
  hash="$(printf '%s' "$recipe" | sha256sum | cut -c1-12)"
  cache="$base/solvane-$name-$hash"
  if [ -d "$cache" ]; then
    echo "$cache"
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || debian_root_fail "making $cache needs root (debootstrap)"
  command -v debootstrap >/dev/null || debian_root_fail "no debootstrap (scripts/deps/package.txt lists it)"
  local own sources mirror
  own="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  sources="$(debian_root_sources)"
  mirror="$(awk -v own="$own" '$2 == own { print $1; exit }' <<<"$sources")"
  [ -n "$mirror" ] || debian_root_fail "no $own entry in this machine's apt sources"
  mkdir -p "$base"
  local lock_fd
  exec {lock_fd}>"$cache.lock"
  echo "debian-root: waiting for $cache.lock" >&2
  flock "$lock_fd"
  if [ ! -d "$cache" ]; then
    # What a run killed halfway left (never a mount: --one-file-system).
    local stale
    for stale in "$cache".tmp-*; do
      [ -e "$stale" ] || continue
      umount -R -l "$stale/root/proc" 2>/dev/null || true
      rm -rf --one-file-system "$stale"
    done
    local tmp t0
    tmp="$(mktemp -d "$cache.tmp-XXXXXX")"
    t0=$(date +%s)
    echo "debian-root: debootstrap --variant=minbase $suite, then $packages (once per machine; log $cache.log)" >&2
    if ! debootstrap --variant=minbase "$suite" "$tmp/root" "$mirror" >"$cache.log" 2>&1; then
      rm -rf --one-file-system "$tmp"
      debian_root_fail "debootstrap $suite failed (see $cache.log)"
    fi
    # The same archive entries as this machine, for SUITE.
    sed -e "s/^\([^ ]*\) $own/deb \1 $suite/" -e 's/$/ main/' <<<"$sources" >"$tmp/root/etc/apt/sources.list"
    local r="$tmp/root" ok=1
    if [ -n "$packages" ]; then
      mount -t proc proc "$r/proc"
      cp /etc/resolv.conf "$r/etc/resolv.conf"
      # shellcheck disable=SC2086
      chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C DEBIAN_FRONTEND=noninteractive \
        sh -c "apt-get update && apt-get -y dist-upgrade && apt-get install -y --no-install-recommends $packages && apt-get clean" \
        >>"$cache.log" 2>&1 || ok=0
      umount "$r/proc" || umount -l "$r/proc"
    fi
    if [ "$ok" -ne 1 ]; then
      rm -rf --one-file-system "$tmp"
      debian_root_fail "apt-get install $packages in the $suite root failed (see $cache.log)"
    fi
    # No archive names and no lists in the cached root: it is never updated.
    rm -rf "$r/var/lib/apt/lists/"* "$r/etc/apt/sources.list" "$r/etc/resolv.conf"
    printf '%s\n' "$recipe" >"$r/.solvane-recipe"
    chroot "$r" useradd --create-home --uid 1000 --user-group --shell /bin/sh reader ||
      debian_root_fail "useradd in the $suite root failed"
    mkdir -p "$r/src" "$r/out" "$r/work"
    mv "$r" "$cache"
    rm -rf --one-file-system "$tmp"
    echo "debian-root: $cache made in $(($(date +%s) - t0)) s" >&2
  fi
  flock -u "$lock_fd"
  exec {lock_fd}>&-
  echo "$cache"
}

in_debian_root() {
  local root="$1"
  shift
  local mounts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    mounts+=("$1")
    shift
  done
  [ "${1:-}" = "--" ] || debian_root_fail "in_debian_root: no -- before the command"
  shift
  local script='set -e
r="$1"; shift
mount --bind "$r" "$r"
mount -o remount,bind,ro "$r"
mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
mount -t proc proc "$r/proc"
for d in null zero full random urandom tty; do
  [ -e "$r/dev/$d" ] || continue
  mount --bind "/dev/$d" "$r/dev/$d"
done
while [ "$1" != "--" ]; do
  src="${1%%:*}"; rest="${1#*:}"; dst="${rest%%:*}"; mode="${rest#"$dst"}"
  mkdir -p "$r$dst" 2>/dev/null || true
  mount --bind "$src" "$r$dst"
  [ "$mode" != ":ro" ] || mount -o remount,bind,ro "$r$dst"
  shift
done
shift
exec chroot "$r" "$@"'
  unshare --mount --propagation private sh -c "$script" sh "$root" "${mounts[@]}" -- "$@"
}
