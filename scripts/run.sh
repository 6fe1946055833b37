#!/usr/bin/env bash
# `make run`: builds the demo issue into BUILD/issue when it is missing or
# older than its sources, then opens it in viewer_x11. Without a display it
# starts a virtual X server, takes a short tour (menu, a page, a scroll, back,
# quit) and saves screenshots to BUILD/screenshots.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
make_issue="$build/tools/make_issue"
viewer="$build/engine/device/x11/viewer_x11"
issue="$build/issue"
sources="$root/demo/issue"

for prog in "$make_issue" "$viewer"; do
  if [ ! -x "$prog" ]; then
    echo "run: $prog is not built; run 'make build' first" >&2
    exit 1
  fi
done

# The issue is rebuilt when a source or the tool is newer than its stamp.
stamp="$issue/.made"
if [ ! -f "$stamp" ] || [ -n "$(find "$sources" "$make_issue" -newer "$stamp" -print -quit)" ]; then
  echo "run: building the demo issue into $issue"
  rm -rf "$issue"
  "$make_issue" --demo "$sources" "$issue"
  touch "$stamp"
fi
"$make_issue" --check "$issue" | tail -n 1
if grep -qsE '^[[:space:]]*sound[[:space:]]+[1-9]' "$issue/config.ini"; then
  echo "run: music on (sound 1 in config.ini; ALSA's default device)"
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run: starting viewer_x11 in $issue (Escape on the menu quits)"
  cd "$issue"
  exec "$viewer"
fi

# No display: a virtual X server and a scripted tour.
shots="$build/screenshots"
mkdir -p "$shots"
rm -f "$shots"/*.png
xvfb_pid=""
# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
if ! start_xvfb 640x480x24 "$build/xvfb-run.log"; then
  echo "run: Xvfb did not start (see $build/xvfb-run.log)" >&2
  exit 1
fi
echo "run: no display; Xvfb on $display for a short tour"
viewer_pid=""
cleanup() {
  if [ -n "$viewer_pid" ] && kill -0 "$viewer_pid" 2>/dev/null; then kill "$viewer_pid" 2>/dev/null || true; fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"

(cd "$issue" && exec "$viewer" >"$build/viewer-run.out" 2>&1) &
viewer_pid=$!
win=""
for _ in $(seq 100); do
  win="$(xdotool search --name "^Kalmaris #4 \\(2007\\)$" 2>/dev/null | head -n 1 || true)"
  if [ -n "$win" ]; then break; fi
  if ! kill -0 "$viewer_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "run: the viewer window did not appear (see $build/viewer-run.out)" >&2
  exit 1
fi

shot() {
  sleep "$2"
  import -window root "$shots/$1.png"
  echo "run: screenshot $shots/$1.png"
}

# Menu lines sit 33 pixels apart from row 88: line 4 is "A reader's guide".
shot 1-menu 1.5
xdotool mousemove --window "$win" 320 236 mousedown 1
sleep 0.3
xdotool mouseup 1
shot 2-page 1.0
xdotool keydown Next
sleep 1.2
xdotool keyup Next
shot 3-scroll 3.0
xdotool key Escape
shot 4-back 1.0
xdotool key Escape
for _ in $(seq 50); do
  if ! kill -0 "$viewer_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$viewer_pid" 2>/dev/null; then
  echo "run: the viewer did not quit on Escape" >&2
  exit 1
fi
viewer_pid=""
echo "run: tour done; screenshots are in $shots"
