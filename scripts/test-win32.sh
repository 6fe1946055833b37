#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 and runs their tests under Wine
# on a virtual X server. Called at the end of `make test`.
#   scripts/test-win32.sh [MINGW_BUILD_DIR]     (default: build-mingw)
# Environment:
#   SOLVANE_HOST_BUILD   host build tree with make_issue and viewer_x11
#                        (default: build); used for the viewer tests
#   SOLVANE_MINGW_CACHE  cache of the MinGW libraries (see scripts/README.md)
#   JOBS                 parallel build jobs (default: 6)
#   SOLVANE_SKIP         a comma list; with "win32" in it the stage is left out
#                        (said on the output). Otherwise a missing tool or
#                        host program fails the stage, naming it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${1:-build-mingw}"
host_build="${SOLVANE_HOST_BUILD:-build}"
jobs="${JOBS:-6}"
start=$(date +%s)

log() { echo "test-win32: $*"; }

case ",${SOLVANE_SKIP:-}," in
  *,win32,*)
    log "skipped (SOLVANE_SKIP=$SOLVANE_SKIP)"
    exit 0
    ;;
esac

missing=()
for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres wine wineboot wineserver Xvfb xdotool import \
  xwininfo python3 cmake; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
  log "FAILED: missing ${missing[*]} (scripts/deps/win32.txt lists the packages; SOLVANE_SKIP=win32 leaves the stage out)"
  exit 1
fi

prefix="$(scripts/build-mingw-deps.sh | tail -n 1)"
log "MinGW libraries in $prefix"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSOLVANE_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target viewer_win32 win32_probe audio_probe fractal_probe
exe_dir="$build/engine/device/win32"
log "built $exe_dir/viewer_win32.exe"

# The test issue, made by the host's make_issue from demo/issue.
viewer_args=(--viewer "$exe_dir/viewer_win32.exe")
make_issue="$host_build/tools/make_issue"
viewer_x11="$host_build/engine/device/x11/viewer_x11"
fractal_probe="$host_build/app/viewer/fractal_probe"
for program in "$make_issue" "$viewer_x11" "$fractal_probe"; do
  if [ ! -x "$program" ]; then
    log "FAILED: $program is not built (make build, or SOLVANE_HOST_BUILD=DIR)"
    exit 1
  fi
done
issue="$build/issue"
stamp="$issue/.made"
if [ ! -f "$stamp" ] || [ -n "$(find demo/issue "$make_issue" -newer "$stamp" -print -quit)" ]; then
  rm -rf "$issue"
  "$make_issue" --demo demo/issue "$issue" >/dev/null
  touch "$stamp"
fi
viewer_args+=(--issue "$issue" --make-issue "$make_issue" --viewer-x11 "$viewer_x11")
viewer_args+=(--fractal-probe "$build/app/viewer/fractal_probe.exe" --fractal-probe-linux "$fractal_probe"
  --objects "$build/app")

status=0
python3 tests/programs/win32/wine_tests.py --probe "$exe_dir/win32_probe.exe" "${viewer_args[@]}" || status=$?
# ---- music: the decoders of compressed samples, then the viewer's tracks,
# digit keys and fade under Wine ----
python3 tests/engine/audio/wine_audio_probe.py --probe "$build/engine/audio/audio_probe.exe" \
  --viewer "$exe_dir/viewer_win32.exe" || status=$?
python3 tests/programs/win32/wine_music_test.py --viewer "$exe_dir/viewer_win32.exe" --issue "$issue" || status=$?
# ----
log "done in $(($(date +%s) - start)) s"
exit $status
