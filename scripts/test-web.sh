#!/usr/bin/env bash
# The browser tests of the web program, run by `make test` (and `make
# test-web`):
#   scripts/test-web.sh [WEB_BUILD] [HOST_BUILD]   (defaults: build-web build)
# Builds the web program (scripts/build-web.sh), the demo issue with the
# host's make_issue, the site with make_issue --bundle ... --viewer-web,
# installs playwright-core with npm ci (no browser download: the tests use
# the system Chromium) and runs tests/programs/web/web_e2e.mjs, which
# compares the canvas with viewer_x11 on a virtual X server,
# web_reader_e2e.mjs (touch, links, the canvas fitted), web_page_e2e.mjs (the
# text layer, offline reading, loading failures) and web_music_e2e.mjs,
# which compares the sound with the native mix. A missing tool or host
# program fails the stage, naming it; SOLVANE_SKIP with "web" in its comma
# list leaves the stage out (said so).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
web="${1:-build-web}"
host_build="${2:-build}"
log() { echo "test-web: $*"; }

case ",${SOLVANE_SKIP:-}," in
  *,web,*)
    log "skipped (SOLVANE_SKIP=$SOLVANE_SKIP)"
    exit 0
    ;;
esac

missing=()
for tool in emcc chromium node npm python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "FAILED: missing ${missing[*]} (scripts/deps/web.txt lists the packages; SOLVANE_SKIP=web leaves the stage out)"
  exit 1
fi
start=$(date +%s)
scripts/build-web.sh "$web" 2>&1 | tail -n 1

make_issue="$host_build/tools/make_issue"
viewer_x11="$host_build/engine/device/x11/viewer_x11"
render_music="$host_build/tests/engine/audio/render_music"
for program in "$make_issue" "$viewer_x11" "$render_music"; do
  if [ ! -x "$program" ]; then
    log "FAILED: $program is not built (make build)"
    exit 1
  fi
done
issue="$web/issue"
stamp="$issue/.made"
if [ ! -f "$stamp" ] || [ -n "$(find demo/issue "$make_issue" -newer "$stamp" -print -quit)" ]; then
  rm -rf "$issue"
  "$make_issue" --demo demo/issue "$issue" >/dev/null
  touch "$stamp"
fi
# The site: make_issue --bundle's web folder, written alone.
rm -rf "$web/site" "$web/dist"
"$make_issue" --bundle "$issue" "$web/dist" --viewer-web "$web" >/dev/null
site="$(cd "$web/dist/$(basename "$(cd "$issue" && pwd -P)")-web" && pwd)"

# playwright-core from the committed lock file, in the build folder.
modules="$web/test-node"
mkdir -p "$modules"
cp tests/programs/web/package.json tests/programs/web/package-lock.json "$modules/"
if ! cmp -s "$modules/package-lock.json" "$modules/node_modules/.solvane-lock.json" 2>/dev/null; then
  (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$modules/package-lock.json" "$modules/node_modules/.solvane-lock.json"
fi
cp tests/programs/web/web_e2e.mjs tests/programs/web/support.mjs \
  tests/programs/web/web_reader_e2e.mjs tests/programs/web/web_page_e2e.mjs \
  tests/programs/web/web_music_e2e.mjs "$modules/"

abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
work="$(abs "$web")/test-work"
args=(--site "$site" --issue "$(abs "$issue")" --work "$work" --device-js "$root/engine/device/web/web_device.js"
  --viewer-x11 "$(abs "$viewer_x11")")
rm -rf "$work"
status=0
node --test-reporter=spec "$modules/web_e2e.mjs" "${args[@]}" || status=$?
# Touch, links and history, and the canvas's place on odd screens, against
# viewer_x11's pictures.
node --test-reporter=spec "$modules/web_reader_e2e.mjs" --site "$site" --issue "$(abs "$issue")" \
  --work "$work/reader" --viewer-x11 "$(abs "$viewer_x11")" || status=$?

# The page around the canvas: the text layer (with axe-core), offline
# reading, and the page's words when loading fails.
node --test-reporter=spec "$modules/web_page_e2e.mjs" --site "$site" --work "$work/page" \
  --modules "$modules/node_modules" || status=$?

# The music (the demo issue plays it), compared with the native mix of the
# host's render_music; run from the script's own folder.
if ! grep -qx 'data/m00.mo3' "$site/files.txt"; then
  log "FAILED: the site carries no music (the demo issue's config.ini has sound 1)"
  exit 1
fi
render_music="$(abs "$render_music")"
(cd "$modules" && node --test-reporter=spec web_music_e2e.mjs --site "$site" --work "$work/music" \
  --render-music "$render_music") || status=$?
log "done in $(($(date +%s) - start)) s (pictures and logs in $work)"
exit $status
