# shellcheck shell=bash
# Sourced by scripts that need a private X display. start_xvfb SIZE LOG starts Xvfb on the
# first free display from :90 up, waits until it answers, exports DISPLAY and sets xvfb_pid
# (empty when no display could be had). The caller kills xvfb_pid when done.
start_xvfb() {
  local size=$1 log=$2 n
  xvfb_pid=
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -nolisten tcp -screen 0 "$size" >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  return 1
}
