#!/usr/bin/env bash
# The engine is a library of its own: a tree holding only the engine, the
# build files and engine_demo configures and builds (no app/, programs/ or
# other tool), and nothing in engine/ includes the application or names the
# magazine.
#   engine_alone_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
fail() {
  echo "engine_alone_test: FAILED: $*" >&2
  exit 1
}
cd "$src"
if hits=$(grep -rnE '#include "(app|programs|tools)/' engine); then
  fail "engine/ includes the application:"$'\n'"$hits"
fi
if hits=$(grep -rn 'Kalmaris' engine); then
  fail "engine/ names the magazine:"$'\n'"$hits"
fi
rm -rf "$work"
mkdir -p "$work/tree/tools"
# The engine's part of the tree, copied as it is.
for part in CMakeLists.txt cmake engine tools/CMakeLists.txt tools/engine_demo; do
  cp -a "$src/$part" "$work/tree/$part"
done
cmake -S "$work/tree" -B "$work/build" -DSOLVANE_TESTS=OFF -DSOLVANE_BENCH=OFF -DSOLVANE_WERROR=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the engine alone does not configure"; }
cmake --build "$work/build" -j "${JOBS:-2}" --target engine_demo >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "engine_demo does not build from the engine alone"; }
"$work/build/tools/engine_demo" --version | grep -q '^engine_demo ' || fail "engine_demo --version"
echo "engine_alone_test: engine_demo built from engine/ alone"
