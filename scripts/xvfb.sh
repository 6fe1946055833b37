# Sourced by the scripts that need a virtual X server of this machine
# (run.sh, test-deb.sh, test-old-linux.sh).
#
#   start_xvfb SCREEN LOG    e.g. start_xvfb 640x480x24 "$work/xvfb.log"
#
# starts Xvfb on a display number the server takes itself (-displayfd: two
# runs at once never pick the same one) and waits until it accepts
# connections. Sets display (":N") and xvfb_pid; returns 1 when the server
# ended instead (its output is in LOG).
start_xvfb() {
  local screen="$1" log="$2" number_file
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" >"$log" 2>&1 &
  xvfb_pid=$!
  # The number is written once the server is ready, ended by a new line.
  until [ "$(wc -l <"$number_file")" -ge 1 ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      rm -f "$number_file"
      return 1
    fi
    sleep 0.1
  done
  display=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}
