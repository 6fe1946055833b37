#!/bin/sh
# Link launcher (RULE_LAUNCH_LINK) of the web programs: runs the link, whose
# linker prints every file it loads (-Wl,--trace), and keeps that list in
# FILE, the link map make_issue --bundle reads for the licence notices.
#   link_trace.sh FILE COMMAND...
out="$1"
shift
if ! "$@" >"$out.part"; then
  cat "$out.part"
  rm -f "$out.part"
  exit 1
fi
mv "$out.part" "$out"
