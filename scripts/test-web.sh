#!/usr/bin/env bash
# The browser tests of the web program, run by `make test` (and `make
# test-web`) when Chromium and Emscripten are installed:
#   scripts/test-web.sh [WEB_BUILD] [HOST_BUILD]   (defaults: build-web build)
# Builds the web program (scripts/build-web.sh), the demo issue with the
# host's make_issue, the site with scripts/bundle-web.sh, installs
# playwright-core with npm ci (no browser download: the tests use the system
# Chromium) and runs tests/engine/device/web/web_e2e.mjs, which compares the
# canvas with viewer_x11 on a virtual X server when HOST_BUILD has it, and
# tests/engine/device/web/web_page_e2e.mjs (the text layer, offline reading,
# loading failures) and tests/engine/audio/web_music_e2e.mjs, which compares
# the sound with the native mix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
web="${1:-build-web}"
host_build="${2:-build}"
log() { echo "test-web: $*"; }

missing=()
for tool in emcc chromium node npm python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "skipped: missing ${missing[*]} (scripts/deps/web.txt lists the packages)"
  exit 0
fi
start=$(date +%s)
scripts/build-web.sh "$web" 2>&1 | tail -n 1

make_issue="$host_build/tools/make_issue"
viewer_x11="$host_build/engine/device/x11/viewer_x11"
if [ ! -x "$make_issue" ]; then
  log "$make_issue is not built (make build)"
  exit 1
fi
issue="$web/issue"
stamp="$issue/.made"
if [ ! -f "$stamp" ] || [ -n "$(find demo/issue "$make_issue" -newer "$stamp" -print -quit)" ]; then
  rm -rf "$issue"
  "$make_issue" --demo demo/issue "$issue" >/dev/null
  touch "$stamp"
fi
# The site: make_issue --bundle's web folder when the Windows viewer is
# there for the bundle's other half (make test builds it first), otherwise
# scripts/bundle-web.sh's folder of the same layout.
win32_viewer="${SOLVANE_WIN32_VIEWER:-build-mingw/engine/device/win32/viewer_win32.exe}"
rm -rf "$web/site" "$web/dist"
if [ -f "$win32_viewer" ] && [ -x "$viewer_x11" ]; then
  "$make_issue" --bundle "$issue" "$web/dist" --viewer-x11 "$viewer_x11" \
    --viewer-win32 "$win32_viewer" --viewer-web "$web" >/dev/null
  site="$web/dist/$(basename "$(cd "$issue" && pwd -P)")-web"
  log "the site is make_issue --bundle's web folder"
else
  site="$web/site"
  scripts/bundle-web.sh "$issue" "$web" "$site" >/dev/null
fi

# playwright-core from the committed lock file, in the build folder.
modules="$web/test-node"
mkdir -p "$modules"
cp tests/engine/device/web/package.json tests/engine/device/web/package-lock.json "$modules/"
if ! cmp -s "$modules/package-lock.json" "$modules/node_modules/.solvane-lock.json" 2>/dev/null; then
  (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$modules/package-lock.json" "$modules/node_modules/.solvane-lock.json"
fi
cp tests/engine/device/web/web_e2e.mjs tests/engine/device/web/support.mjs \
  tests/engine/device/web/web_reader_e2e.mjs tests/engine/device/web/web_page_e2e.mjs \
  tests/engine/audio/web_music_e2e.mjs "$modules/"

args=(--site "$site" --issue "$issue" --work "$web/test-work" --device-js engine/device/web/web_device.js)
if [ -x "$viewer_x11" ]; then
  args+=(--viewer-x11 "$(cd "$(dirname "$viewer_x11")" && pwd)/viewer_x11")
else
  log "no $viewer_x11: the pictures are not compared with viewer_x11"
fi
rm -rf "$web/test-work"
status=0
node --test-reporter=spec "$modules/web_e2e.mjs" "${args[@]}" || status=$?
# Touch, links and history, and the canvas's place on odd screens, against
# viewer_x11's pictures.
if [ -x "$viewer_x11" ]; then
  node --test-reporter=spec "$modules/web_reader_e2e.mjs" --site "$site" --issue "$issue" \
    --work "$web/test-work/reader" --viewer-x11 "$(cd "$(dirname "$viewer_x11")" && pwd)/viewer_x11" ||
    status=$?
else
  log "skipped the touch, link and screen tests: no $viewer_x11 to compare with"
fi

# The page around the canvas: the text layer (with axe-core), offline
# reading, and the page's words when loading fails.
node --test-reporter=spec "$modules/web_page_e2e.mjs" --site "$site" --work "$web/test-work/page" \
  --modules "$modules/node_modules" || status=$?

# The music, when the site plays it (the demo issue does); compared with the
# native mix of the host's render_music.
if grep -qx 'data/m00.mo3' "$site/files.txt"; then
  music_args=(--site "$site" --work "$web/test-work/music")
  render_music="$host_build/tests/engine/audio/render_music"
  if [ -x "$render_music" ]; then
    music_args+=(--render-music "$(cd "$(dirname "$render_music")" && pwd)/render_music")
  else
    log "no $render_music: the sound is not compared with the native mix"
  fi
  node --test-reporter=spec "$modules/web_music_e2e.mjs" "${music_args[@]}" || status=$?
else
  log "the site plays no music: its tests are skipped"
fi
log "done in $(($(date +%s) - start)) s (pictures and logs in $web/test-work)"
exit $status
