#!/usr/bin/env bash
# The libraries of the Windows program (scripts/build-deps.sh mingw): prints
# their prefix on its last line.
exec "$(dirname "$0")/build-deps.sh" mingw "$@"
