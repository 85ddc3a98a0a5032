# shellcheck shell=bash
# Sourced by scripts that need a private X display. start_xvfb SIZE LOG starts Xvfb on a free
# display, waits until it answers, exports DISPLAY and sets xvfb_pid (empty when no display
# could be had). The caller kills xvfb_pid when done.
# The server picks the display itself and names it once it accepts connections (-displayfd),
# so two scripts starting at once cannot take the same one. -noreset: by default the server
# resets when its last client leaves, and a client that connects during the reset (a window
# manager started right after the first probe) is refused. -r: no key auto-repeat. xdotool's
# presses are meant as taps, yet its release can come late on a loaded machine, where a sender
# or server stalled past the repeat delay (660 ms) made a tap a held key and its repeats
# confirmed dialogs; a test that holds a key on purpose turns repeat on with `xset r on`.
start_xvfb() {
  local size=$1 log=$2 ready number
  xvfb_pid=
  ready=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -noreset -r -screen 0 "$size" 3>"$ready" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    number=$(cat "$ready")
    if [[ $number =~ ^[0-9]+$ ]] && xdpyinfo -display ":$number" >/dev/null 2>&1; then
      rm -f "$ready"
      export DISPLAY=":$number"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  return 1
}
