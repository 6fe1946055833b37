#!/usr/bin/env bash
# The libraries of the web program (scripts/build-deps.sh wasm): prints
# their prefix on its last line.
exec "$(dirname "$0")/build-deps.sh" wasm "$@"
