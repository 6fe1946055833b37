#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps/*.txt that are missing.
#   scripts/install-deps.sh          every list (make test)
#   scripts/install-deps.sh run      scripts/deps/run.txt alone (make run)
# Idempotent: runs apt-get update and install only when something is missing;
# says first how much it downloads and installs, and shows apt's progress.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -gt 0 ]; then
  lists=()
  for l in "$@"; do
    [ -f "$here/deps/$l.txt" ] || { echo "install-deps: no list scripts/deps/$l.txt" >&2; exit 2; }
    lists+=("$here/deps/$l.txt")
  done
else
  lists=("$here"/deps/*.txt)
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
# Names that an installed package provides count as installed (a nodejs
# that ships its own npm, for one).
provided="$(dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null | grep '^install ok installed|' |
  cut -d'|' -f2 | tr ',' '\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u || true)"
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' &&
    ! grep -qxF "$p" <<<"$provided"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
# What this costs: the packages apt would fetch, with their sizes.
uris="$(apt-get install -y --print-uris -qq "${missing[@]}" 2>/dev/null || true)"
count="$(grep -c "^'" <<<"$uris" || true)"
size="$(awk "/^'/ { s += \$3 } END { printf \"%.1f MB\", s / 1e6 }" <<<"$uris")"
echo "install-deps: ${#missing[@]} packages asked for, $count to download with their dependencies," \
  "$size (apt says below how much disk space they take)"
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y "${missing[@]}"
