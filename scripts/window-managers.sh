#!/usr/bin/env bash
# Checks the main window and "Resultado" under real window managers (openbox and xfwm4, each
# on an Xvfb display of its own): the main window is announced as a fixed-size dialog-type
# window, the window manager offers neither maximise nor resize for it (nor minimise, where the
# window manager lets a window ask that) and draws only its close box, a message box comes up
# transient for the main window and above it, and after a run the preview stands beside the
# main window without covering it while the keyboard focus stays on the main window.
# Needs: apt-get install openbox xfwm4 dbus-daemon (plus what scripts/install-deps.sh installs).
# Usage: scripts/window-managers.sh [path/to/vitralis]   (default: build/release/app/vitralis)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/release/app/vitralis}
[ -x "$app" ] || { echo "no application at $app; build it first (scripts/build.sh release)" >&2; exit 2; }
# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
xvfb_pid=
wm_pid=
app_pid=
stop_all() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  app_pid='' wm_pid='' xvfb_pid=''
}
trap 'stop_all; rm -rf "$work"' EXIT

wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# comes_up NAME: a window with that title shows within 10 s.
comes_up() { wait_window "$1" >/dev/null; }

# frame ID: "x y width height" of the window with the frame its window manager drew around it.
frame() {
  local x y w h l r t b
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF}
    /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ,)
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}

convert -size 64x48 gradient:'#203080-#f0a040' -depth 8 "$work/entrada.png"
echo "esto no es una imagen" >"$work/texto.png"

# stacked_above TOP BOTTOM: TOP comes after BOTTOM in the window manager's stacking list
# (bottom to top).
stacked_above() {
  local order seen_bottom=0 id
  order=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o "0x[0-9a-f]*")
  for id in $order; do
    [ "$((id))" = "$2" ] && seen_bottom=1
    [ "$((id))" = "$1" ] && [ "$seen_bottom" = 1 ] && return 0
  done
  return 1
}

# The xprop report of a window fixed at 329 x 177; a report that names no action matching a pattern.
fixed_size() { grep -q "minimum size: 329 by 177" <<<"$1" && grep -q "maximum size: 329 by 177" <<<"$1"; }
offers_none() { ! grep -Eq "$1" <<<"$2"; }

failures=0
check() {  # check WM DESCRIPTION COMMAND...
  local wm=$1 what=$2
  shift 2
  if "$@"; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}

for wm in openbox xfwm4; do
  echo "$wm:"
  if ! command -v "$wm" >/dev/null; then
    echo "  FAIL  $wm is not installed"
    failures=$((failures + 1))
    continue
  fi
  start_xvfb 1280x1024x24 "$work/xvfb.log" || { echo "no free X display" >&2; exit 2; }
  if [ "$wm" = xfwm4 ]; then
    # xfwm4 reads its settings over D-Bus.
    dbus-run-session -- xfwm4 >"$work/wm.log" 2>&1 &
  else
    "$wm" >"$work/wm.log" 2>&1 &
  fi
  wm_pid=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
  done
  sleep 0.5
  rm -f "$work/salida.png" "$work/shown.log"
  # The program notes there how each click of the button ended (see the README's tests).
  VITRALIS_TEST_LOG=$work/shown.log LANG=es_ES.UTF-8 LANGUAGE=es "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_window "Vitralis de im.*") || { echo "  FAIL  no main window"; failures=$((failures + 1)); stop_all; continue; }
  sleep 0.5
  props=$(xprop -id "$main" _NET_WM_WINDOW_TYPE WM_NORMAL_HINTS _NET_WM_ALLOWED_ACTIONS)
  check "$wm" "dialog-type window" grep -q "_NET_WM_WINDOW_TYPE_DIALOG" <<<"$props"
  check "$wm" "minimum size = maximum size = 329 x 177" \
    fixed_size "$props"
  check "$wm" "no maximise or resize offered" offers_none "ACTION_(MAXIMIZE|RESIZE)" "$props"
  if [ "$wm" = openbox ]; then
    # Openbox keeps minimise for every normal and dialog window, whatever the window asks, and
    # with its default title layout then draws the maximise box between minimise and the
    # title too, disabled.
    grep -q ACTION_MINIMIZE <<<"$props" &&
      echo "  note  openbox offers minimise, and draws a disabled maximise box beside it (its own rules)"
  else
    check "$wm" "no minimise offered" offers_none ACTION_MINIMIZE "$props"
  fi

  # Only the close box: the window may be moved and closed, nothing else (functions move and
  # close; decorations border, title and menu).
  # shellcheck disable=SC2016 # $1 is the inner shell's
  check "$wm" "Motif hints: move and close only" \
    bash -c 'xprop -id "$1" _MOTIF_WM_HINTS | grep -q "= 0x3, 0x24, 0x1a, 0x0, 0x0"' _ "$main"

  # A file that is not a picture: the message stands above the main window.
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool key Return
  open=$(wait_window "Abrir") && xdotool windowfocus --sync "$open" && xdotool type --delay 5 "$work/texto.png" &&
    xdotool key Return
  box=
  for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name "^Vitralis de im" 2>/dev/null | grep -vx "$main" | head -n 1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -z "$box" ]; then
    echo "  FAIL  no message about a file that is not a picture"
    failures=$((failures + 1))
  else
    sleep 0.5
    transient=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
    check "$wm" "the message is transient for the main window" test "$((transient))" = "$main"
    check "$wm" "the message is stacked above the main window" stacked_above "$box" "$main"
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
    xdotool key Return
    sleep 0.5
  fi

  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool key Return
  open=$(wait_window "Abrir") && xdotool windowfocus --sync "$open" && xdotool type --delay 5 "$work/entrada.png" &&
    xdotool key Return && save=$(wait_window "Guardar como") && xdotool windowfocus --sync "$save" &&
    xdotool type --delay 5 "$work/salida.png" && xdotool key Return
  for _ in $(seq 100); do
    [ -f "$work/salida.png" ] && break
    sleep 0.1
  done
  preview=$(wait_window "Resultado")
  if [ -z "$preview" ]; then
    echo "  FAIL  no preview after a run"
    failures=$((failures + 1))
  else
    sleep 1
    read -r -a m <<<"$(frame "$main")"
    read -r -a p <<<"$(frame "$preview")"
    echo "  main window ${m[*]}, preview ${p[*]} (x y width height)"
    check "$wm" "the preview does not cover the main window" \
      test $((p[0] < m[0] + m[2] && m[0] < p[0] + p[2] && p[1] < m[1] + m[3] && m[1] < p[1] + p[3])) = 0
    check "$wm" "the preview lies on the screen" \
      test $((p[0] >= 0 && p[1] >= 0 && p[0] + p[2] <= 1280 && p[1] + p[3] <= 1024)) = 1
    active=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
    check "$wm" "the main window keeps the focus" test "$((active))" = "$main"
    # Once the run is over (the file is there before it is), the next Enter goes to the
    # button: the open dialog comes up.
    for _ in $(seq 100); do
      grep -q "^run	saved" "$work/shown.log" 2>/dev/null && break
      sleep 0.1
    done
    xdotool key Return
    check "$wm" "Enter after the run opens the open dialog" comes_up "Abrir"
  fi
  stop_all
  # shellcheck disable=SC2016 # $1 is the inner shell's
  check "$wm" "no X errors on standard error" bash -c '! grep "XCB error" "$1"' _ "$work/app.log"
done
echo
[ "$failures" = 0 ] && echo "PASS" || echo "$failures check(s) failed"
[ "$failures" = 0 ]
