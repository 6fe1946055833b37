#!/usr/bin/env bash
# The dependency cache (scripts/recipes/debian-source-cache.sh) under
# concurrent runs, with a fake toolchain and a fake source package in place
# of Debian's, so it runs in seconds:
#   - runs of one recipe racing into a cold cache without the lock: all
#     succeed, all get the same complete prefix, the losers' copies are gone;
#   - runs of two recipe versions at once, with the lock: each gets a
#     prefix of its own version, each built once;
#   - a failing recipe leaves nothing behind; folders of other layouts stay;
#   - FILES.txt lists each installed file with its source package.
# Run by ctest (label unit), or directly: bash tests/scripts/deps_cache_test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() { # description command...
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}

cat >"$work/toolchain-fake.sh" <<'TC'
tc_name=fake
tc_libs=(fakelib)
tc_compiler_id() { echo "fake compiler 1"; }
TC
# Recipe versions differ in their text (and so in their key) and in what
# they install; each build sleeps so that racing runs overlap.
for v in v1 v2; do
  cat >"$work/fakelib-$v.sh" <<RECIPE
fakelib_source=fakelib
recipe_fakelib() { # srcdir prefix
  echo built >>"\$FAKE_STATE/builds-$v"
  mkdir -p "\$2/lib/pkgconfig" "\$2/include"
  sleep 0.5
  echo "$v" >"\$2/include/recipe"
  cp "\$1/VERSION" "\$2/include/source-version"
  printf 'prefix=%s\nlibdir=\${prefix}/lib\n' "\$2" >"\$2/lib/pkgconfig/fake.pc"
  echo "libdir='\$2/lib'" >"\$2/lib/libfake.la"
  mkdir "\$2/lib/data"
  for n in \$(seq 400); do echo "\$n" >"\$2/lib/data/\$n"; done
  [ -z "\${FAKE_FAIL:-}" ]
  echo done >"\$2/include/complete"
}
RECIPE
done
cat >"$work/run.sh" <<DRIVER
#!/usr/bin/env bash
# run.sh CACHE RECIPE: prints the prefix the recipe names.
set -euo pipefail
cache="\$1"
log_name=fake
deps_jobs=1
. "$root/scripts/recipes/debian-source-cache.sh"
. "$work/toolchain-fake.sh"
. "\$2"
source_version() { echo "1.0-1"; }
fetch_source() {
  mkdir -p src/debian; echo "\$2" >src/VERSION; echo "\$1 notice" >src/debian/copyright; echo "\$PWD/src"
}
open_cache
deps_prefix "$work/toolchain-fake.sh" "\$2"
DRIVER
chmod +x "$work/run.sh"

# Every run's prefix: the one named, complete, of its own recipe version,
# pointing at itself; no temporary folder left.
prefix_ok() { # cache version output_file
  local p
  p="$(tail -n 1 "$3")"
  [ -d "$p" ] && [ "$(dirname "$p")" = "$1" ] &&
    [ "$(cat "$p/include/recipe")" = "$2" ] &&
    [ "$(cat "$p/include/source-version")" = "1.0-1" ] &&
    [ -f "$p/include/complete" ] && [ -f "$p/RECIPE.txt" ] &&
    grep -qxF "prefix=$p" "$p/lib/pkgconfig/fake.pc" &&
    [ ! -e "$p/lib/libfake.la" ]
}
# FILES.txt names every installed file, and only those, with its source
# package and version; the source's copyright file is kept beside them.
files_listed() { # output_file
  local p
  p="$(tail -n 1 "$1")"
  [ "$(cat "$p/share/licences/fakelib.copyright")" = "fakelib notice" ] &&
    diff <(cut -d' ' -f3- "$p/FILES.txt" | LC_ALL=C sort) \
      <(cd "$p" && find . -type f ! -path './logs/*' ! -name FILES.txt ! -name RECIPE.txt |
        sed -e 's|^\./||' | LC_ALL=C sort) >&2 &&
    [ "$(cut -d' ' -f1-2 "$p/FILES.txt" | sort -u)" = "fakelib 1.0-1" ] &&
    grep -qxF "fakelib 1.0-1 lib/pkgconfig/fake.pc" "$p/FILES.txt"
}
no_temporaries() { [ -z "$(find "$1" -maxdepth 1 -name '.tmp-*' -print -quit)" ]; }

# Watches a cache until told to stop: a prefix that is visible at all must
# be complete. Prints each incomplete one it saw.
observe() { # cache stop_file
  local d
  while [ ! -e "$2" ]; do
    for d in "$1"/*; do
      [ -d "$d" ] || continue
      [ -f "$d/RECIPE.txt" ] && [ "$(find "$d/lib/data" -type f 2>/dev/null | wc -l)" -eq 400 ] ||
        echo "incomplete: $d"
    done
  done
}

# ---- one recipe, four runs racing into a cold cache, no lock ----
cache="$work/cache-race"
export FAKE_STATE="$work/state-race"
mkdir -p "$FAKE_STATE" "$cache"
observe "$cache" "$work/stop-observer" >"$work/observed" &
observer=$!
pids=()
for i in 1 2 3 4; do
  SOLVANE_DEPS_LOCK=0 "$work/run.sh" "$cache" "$work/fakelib-v1.sh" >"$work/race-$i.out" 2>"$work/race-$i.err" &
  pids+=($!)
done
for i in 1 2 3 4; do
  check "race run $i succeeds" wait "${pids[$((i - 1))]}"
  check "race run $i sees its complete prefix" prefix_ok "$cache" v1 "$work/race-$i.out"
done
touch "$work/stop-observer"
wait "$observer"
check "no run saw an incomplete prefix" test ! -s "$work/observed"
check "the racing runs name one prefix" test "$(cat "$work"/race-*.out | sort -u | wc -l)" -eq 1
check "the racers built at once (no lock)" test "$(wc -l <"$FAKE_STATE/builds-v1")" -gt 1
check "one prefix folder, no temporaries" test "$(find "$cache" -mindepth 1 -maxdepth 1 -type d | wc -l)" -eq 1
check "the losers' copies are gone" no_temporaries "$cache"
# A later run only looks the prefix up.
before="$(wc -l <"$FAKE_STATE/builds-v1")"
"$work/run.sh" "$cache" "$work/fakelib-v1.sh" >"$work/again.out" 2>/dev/null
check "the prefix lists its files and keeps the notice" files_listed "$work/race-1.out"
check "a warm run builds nothing" test "$(wc -l <"$FAKE_STATE/builds-v1")" -eq "$before"
check "a warm run names the same prefix" cmp -s "$work/again.out" "$work/race-1.out"

# ---- two recipe versions at once, three runs each, with the lock; an
# old-layout folder beside them ----
cache="$work/cache-versions"
export FAKE_STATE="$work/state-versions"
mkdir -p "$FAKE_STATE" "$cache/prefix/lib"
echo old >"$cache/prefix/lib/keep.pc"
pids=()
names=()
for i in 1 2 3; do
  for v in v1 v2; do
    "$work/run.sh" "$cache" "$work/fakelib-$v.sh" >"$work/ver-$v-$i.out" 2>"$work/ver-$v-$i.err" &
    pids+=($!)
    names+=("$v-$i")
  done
done
for k in "${!pids[@]}"; do
  v="${names[$k]%-*}"
  check "version run ${names[$k]} succeeds" wait "${pids[$k]}"
  check "version run ${names[$k]} sees its own version" prefix_ok "$cache" "$v" "$work/ver-${names[$k]}.out"
done
check "two versions, two prefixes" test "$(cat "$work"/ver-*.out | sort -u | wc -l)" -eq 2
check "with the lock each version is built once" \
  test "$(cat "$FAKE_STATE/builds-v1" "$FAKE_STATE/builds-v2" | wc -l)" -eq 2
check "the old layout is left alone" test "$(cat "$cache/prefix/lib/keep.pc")" = old
check "no temporaries after the versions" no_temporaries "$cache"

# ---- a failing build leaves nothing; the next run builds ----
cache="$work/cache-fail"
export FAKE_STATE="$work/state-fail"
mkdir -p "$FAKE_STATE"
check "a failing recipe fails" bash -c '! FAKE_FAIL=1 "$0" "$1" "$2" >/dev/null 2>&1' \
  "$work/run.sh" "$cache" "$work/fakelib-v1.sh"
check "a failed build leaves no prefix" test -z "$(find "$cache" -mindepth 1 -maxdepth 1 -type d -print -quit)"
"$work/run.sh" "$cache" "$work/fakelib-v1.sh" >"$work/fail-then.out" 2>/dev/null
check "after a failure the next run builds" prefix_ok "$cache" v1 "$work/fail-then.out"

echo "deps_cache_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
