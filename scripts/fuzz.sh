#!/usr/bin/env bash
# scripts/fuzz.sh BUILD_DIR SECONDS
# Builds the libFuzzer targets with clang (ASan + UBSan) in BUILD_DIR, against
# OpenJPEG and libopenmpt built with the same instrumentation
# (scripts/build-deps.sh fuzz, cached in $SOLVANE_FUZZ_CACHE), and
# runs every target for SECONDS seconds, all targets at once, each on a copy
# of its seeds (tests/fuzz/seeds/<target>/). Exits non-zero when a target
# finds a crash, a leak, a timeout or an out-of-memory case; the reproducer
# and the log stay in BUILD_DIR/fuzz-runs/<target>/.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
case ",${SOLVANE_SKIP:-}," in
  *,fuzz,*)
    echo "fuzz: skipped (SOLVANE_SKIP=$SOLVANE_SKIP)"
    exit 0
    ;;
esac
for tool in clang clang++ cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: FAILED: missing $tool (scripts/deps/base.txt lists the packages; SOLVANE_SKIP=fuzz leaves the stage out)" >&2
    exit 1
  fi
done
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "$1")"
seconds="$2"
jobs="${FUZZ_JOBS:-6}"

# OpenJPEG and libopenmpt with the same instrumentation, from their own
# immutable cache.
prefix="$("$root/scripts/build-deps.sh" fuzz | tail -n 1)"
echo "fuzz: instrumented libraries in $prefix"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_FUZZ=ON \
  -DSOLVANE_FUZZ_PREFIX="$prefix" -DSOLVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

mapfile -t targets < <(grep -v '^$' "$build/fuzzers.txt")
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets" >&2
  exit 1
fi

runs="$build/fuzz-runs"
# Working folders: every input is written to a file there, and the memory
# manager creates and deletes its marker files ("mem_storage", "mem_dynamic")
# there on every load; on a disk file system those two cost more than most
# inputs' decoding. They go to memory (/dev/shm) when the machine has it,
# otherwise to fuzz-runs/<target>/work. Findings and logs stay in fuzz-runs.
work_root=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  work_root="$(mktemp -d /dev/shm/solvane-fuzz.XXXXXX)"
  trap 'rm -rf "$work_root"' EXIT
fi
pids=()
for t in "${targets[@]}"; do
  exe="$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)"
  dir="$runs/$t"
  rm -rf "$dir"
  work="$dir/work"
  if [ -n "$work_root" ]; then work="$work_root/$t"; fi
  mkdir -p "$dir/corpus" "$work"
  if [ -d "$root/tests/fuzz/seeds/$t" ]; then cp -r "$root/tests/fuzz/seeds/$t/." "$dir/corpus/"; fi
  (
    cd "$work"
    "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=65536 \
      -artifact_prefix="$dir/" -print_final_stats=1 "$dir/corpus" >"$dir/log.txt" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz: $t clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$runs/$t/log.txt" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "fuzz: $t FOUND A PROBLEM, see $runs/$t/log.txt" >&2
    tail -n 30 "$runs/$t/log.txt" >&2 || true
    status=1
  fi
done
exit $status
