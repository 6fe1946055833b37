#!/usr/bin/env bash
# scripts/bench.sh BUILD_DIR: runs every benchmark program of the build, each in
# a scratch directory (they write log.txt and the memory marker files).
set -euo pipefail
build="$(realpath "${1:-build}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
while IFS= read -r exe; do
  echo "== $(basename "$exe")"
  (cd "$scratch" && "$exe" --benchmark_min_time=0.2) || status=1
done < <(find "$build/bench" -type f -perm -u+x | sort)
exit $status
