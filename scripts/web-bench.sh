#!/usr/bin/env bash
# scripts/web-bench.sh [WEB_BUILD] [HOST_BUILD]   (defaults: build-web build)
# The web program's figures against native in one run, on the demo issue:
# menu frame and page switch of frame_timing_x11 (viewer_x11's device, on a
# virtual X server) and frame_timing_web (the web device, in headless
# Chromium), their ratios, the first frame after the page's load and the
# download size of viewer_web.wasm + viewer_web.js.
# Needs what scripts/test-web.sh needs; run that once first (it builds the
# web program, the issue and playwright-core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
web="${1:-build-web}"
host_build="${2:-build}"
cmake --build "$host_build" -j 6 --target frame_timing_x11 >/dev/null
scripts/build-web.sh "$web" >/dev/null 2>&1
issue="$web/issue"
[ -d "$issue/data" ] || { echo "web-bench: no $issue (run scripts/test-web.sh once)" >&2; exit 1; }
site="$web/bench-site"
rm -rf "$site"
scripts/bundle-web.sh "$issue" "$web" "$site" >/dev/null
cp "$web/bench/frame_timing_web.js" "$web/bench/frame_timing_web.wasm" "$site/"
sed 's/viewer_web\.js/frame_timing_web.js/' "$web/index.html" >"$site/timing.html"
cp tests/engine/device/web/measure.mjs "$web/test-node/"

# Native, on Xvfb.
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
cp -r "$issue/." "$work/"
exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!"; wait)
read -r _ xvfb_pid <&8
read -r display <&8
native="$(cd "$work" && DISPLAY=":$display" "$root/$host_build/bench/engine/device/web/frame_timing_x11" | grep -E "^(menu_frame_us|present_us|page_switch_ms) ")"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
browser="$(node "$web/test-node/measure.mjs" --site "$site")"

echo "native (frame_timing_x11 on Xvfb):"
echo "$native" | sed 's/^/  /'
echo "Chromium (frame_timing_web, viewer_web):"
echo "$browser" | sed 's/^/  /'
ratio() { # name
  local n w
  n="$(echo "$native" | awk -v k="$1" '$1 == k { print $2 }')"
  w="$(echo "$browser" | awk -v k="$1" '$1 == k { print $2 }')"
  awk -v n="$n" -v w="$w" -v k="$1" 'BEGIN { printf "  %s: web / native = %.2f (medians %s / %s)\n", k, w / n, w, n }'
}
echo "ratios:"
ratio menu_frame_us
ratio present_us
ratio page_switch_ms
size=$(($(stat -c %s "$web/viewer_web.wasm") + $(stat -c %s "$web/viewer_web.js")))
echo "download: viewer_web.wasm + viewer_web.js = $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }') MiB)"
