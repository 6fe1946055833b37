#!/usr/bin/env bash
# scripts/build-deps.sh TOOLCHAIN [--print-prefix]
# Builds the libraries a toolchain's programs link from Debian's source
# packages, one recipe per library (scripts/recipes/<library>.sh) with the
# toolchain's compilers and flags (scripts/recipes/toolchain-<name>.sh):
#   mingw  the Windows program: OpenJPEG, pixman, libopenmpt with mpg123,
#          libogg and libvorbis, static but
#          mpg123 (a DLL)                  cache $SOLVANE_MINGW_CACHE
#                                          (default /var/cache/solvane-mingw)
#   wasm   the web program: the same six, static, for Emscripten
#                                          cache $SOLVANE_WASM_CACHE
#                                          (default /var/cache/solvane-wasm)
#   fuzz   the libFuzzer targets: OpenJPEG and libopenmpt with its decoders,
#          instrumented with clang         cache $SOLVANE_FUZZ_CACHE
#                                          (default /var/cache/solvane-fuzz)
# into an immutable prefix named by the recipe version
# (scripts/recipes/debian-source-cache.sh), built once per machine; later
# runs only look it up. Prints the prefix on its last line; logs go to
# stderr. --print-prefix prints the prefix's name without building (and
# fails when it is not built).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tc="${1:-}"
case "$tc" in
  mingw) cache="${SOLVANE_MINGW_CACHE:-/var/cache/solvane-mingw}" ;;
  wasm) cache="${SOLVANE_WASM_CACHE:-/var/cache/solvane-wasm}" ;;
  fuzz) cache="${SOLVANE_FUZZ_CACHE:-/var/cache/solvane-fuzz}" ;;
  *)
    echo "usage: $0 mingw|wasm|fuzz [--print-prefix]" >&2
    exit 2
    ;;
esac
deps_jobs="${JOBS:-6}"
if [ "$deps_jobs" -gt 6 ]; then deps_jobs=6; fi
log_name="build-deps $tc"
deps_driver="$here/build-deps.sh"
# shellcheck source=recipes/debian-source-cache.sh
. "$here/recipes/debian-source-cache.sh"
# shellcheck source=/dev/null
. "$here/recipes/toolchain-$tc.sh"
recipes=()
for lib in "${tc_libs[@]}"; do
  recipes+=("$here/recipes/$lib.sh")
  # shellcheck source=/dev/null
  . "$here/recipes/$lib.sh"
done

if [ "${2:-}" = --print-prefix ]; then
  recipe_key "$here/recipes/toolchain-$tc.sh" "${recipes[@]}"
  echo "$cache/$deps_name"
  [ -d "$cache/$deps_name" ] || { log "not built yet: scripts/build-deps.sh $tc builds it"; exit 1; }
  exit 0
fi
tc_check
open_cache
ensure_deb_src
deps_prefix "$here/recipes/toolchain-$tc.sh" "${recipes[@]}"
