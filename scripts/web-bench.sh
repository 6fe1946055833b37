#!/usr/bin/env bash
# scripts/web-bench.sh [WEB_BUILD] [HOST_BUILD]   (defaults: build-web build)
# The web program's figures against native in one run, on the demo issue:
# menu frame and page switch of frame_timing_x11 (viewer_x11's device, on a
# virtual X server) and frame_timing_web (the web device, in headless
# Chromium), measured in turns (WEB_BENCH_ROUNDS, default 5), their ratios,
# the first frame after the page's load, the text layer's share of a page
# switch (its work in the frame that shows the page; the elements are laid
# out after that frame, timed apart) and the download size of
# viewer_web.wasm + viewer_web.js.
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
rm -rf "$web/bench-dist"
"$host_build/tools/make_issue" --bundle "$issue" "$web/bench-dist" --viewer-web "$web" >/dev/null
site="$web/bench-dist/$(basename "$(cd "$issue" && pwd -P)")-web"
cp "$web/bench/frame_timing_web.js" "$web/bench/frame_timing_web.wasm" "$site/"
sed 's/viewer_web\.js/frame_timing_web.js/' "$web/index.html" >"$site/timing.html"
cp bench/programs/web/measure.mjs "$web/test-node/"

# Native (on Xvfb) and browser in turns, WEB_BENCH_ROUNDS times (default
# 5): on a shared machine the load changes within seconds, and each round's
# ratio compares two measurements taken side by side.
rounds="${WEB_BENCH_ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
cp -r "$issue/." "$work/"
exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!"; wait)
read -r _ xvfb_pid <&8
read -r display <&8
keys="menu_frame_us present_us page_switch_ms"
value() { # text name
  echo "$1" | awk -v k="$2" '$1 == k { print $2 }'
}
declare -A ratios
first=""
layout=""
frame=""
switch=""
for ((r = 1; r <= rounds; r++)); do
  native="$(cd "$work" && DISPLAY=":$display" "$root/$host_build/bench/engine/device/web/frame_timing_x11" | grep -E "^(menu_frame_us|present_us|page_switch_ms) ")"
  browser="$(node "$web/test-node/measure.mjs" --site "$site" --runs "$([ "$r" = 1 ] && echo 5 || echo 0)")"
  [ "$r" = 1 ] && first="$(echo "$browser" | grep '^first_frame_ms' || true)"
  [ "$r" = 1 ] && layout="$(value "$browser" text_layout_ms)" && frame="$(value "$browser" text_frame_ms)" &&
    switch="$(value "$browser" page_switch_ms)"
  echo "round $r: native (frame_timing_x11 on Xvfb) / Chromium (frame_timing_web) medians"
  for k in $keys; do
    n="$(value "$native" "$k")"
    w="$(value "$browser" "$k")"
    q="$(awk -v n="$n" -v w="$w" 'BEGIN { printf "%.2f", w / n }')"
    ratios[$k]+="$q "
    echo "  $k: $n / $w, web / native = $q"
  done
  echo "$browser" | grep '^note' || true
done
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

echo "Chromium: $first"
echo "text layer: $frame ms in the frame that shows a page, a page switch with it / without =" \
  "$(awk -v l="$frame" -v s="$switch" 'BEGIN { if (s > 0) printf "%.3f", (s + l) / s; else printf "?" }') (switch $switch ms, round 1);" \
  "then $layout ms to lay out the page's elements after that frame (medians)"
echo "ratios (median of $rounds rounds; each round's in brackets):"
for k in $keys; do
  echo "${ratios[$k]}" | tr ' ' '\n' | grep . | sort -n | awk -v k="$k" '
    { v[NR] = $1; all = all (NR > 1 ? " " : "") $1 }
    END { printf "  %s: web / native = %s [%s]\n", k, v[int((NR + 1) / 2)], all }'
done
size=$(($(stat -c %s "$web/viewer_web.wasm") + $(stat -c %s "$web/viewer_web.js")))
echo "download: viewer_web.wasm + viewer_web.js = $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }') MiB)"
