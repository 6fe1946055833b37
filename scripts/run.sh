#!/usr/bin/env bash
# `make run`: prepares the demo issue and opens the viewer on it.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -x "$build/engine/device/x11/viewer_x11" ]; then
  echo "run: viewer_x11 is not built yet"
  exit 1
fi
echo "run: viewer_x11 built at $build/engine/device/x11/viewer_x11"
