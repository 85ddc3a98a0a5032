#!/usr/bin/env bash
# Starts the real application under Xvfb, makes a patchwork at N = 30 and at N = 300, zooms
# into it in "Resultado" with the wheel, the keys and a drag, and compares what the screen
# shows at 1:1 with the same region of the saved PNG, read back a region at a time.
# Usage: preview_zoom_e2e_test.sh VITRALIS PNG_REGION
set -euo pipefail
app=$1
png_region=$2
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
log=$work/shown.log
export VITRALIS_TEST_LOG=$log
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  [ -f "$log" ] && tail -n 5 "$log" | sed 's/^/  shown: /' >&2
  exit 1
}

# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
start_xvfb 1280x1024x24 "$work/xvfb.log" || fail "no free X display"

# visible NAME: the id of the visible window with exactly that title, within 30 s.
visible() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && echo "$id" && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# saved COUNT: the log tells of COUNT saved runs, within 60 s.
saved() {
  for _ in $(seq 600); do
    [ "$(grep -c $'^run\tsaved' "$log" 2>/dev/null)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# next_view: waits for the preview to tell of a view after the ones counted so far, and sets
# x y w h (on the screen) and left top scale (what it shows) from it.
views=0
next_view() {
  local line
  for _ in $(seq 100); do
    line=$(grep $'^view\t' "$log" 2>/dev/null | sed -n "$((views + 1))p")
    if [ -n "$line" ]; then
      views=$(grep -c $'^view\t' "$log")
      line=$(grep $'^view\t' "$log" | tail -n 1)
      IFS=$'\t' read -r _ x y w h left top scale <<<"$line"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# same_as_saved FILE WHAT: the picture on the screen is exactly the file's pixels there.
same_as_saved() {
  [ "$scale" = 1 ] || fail "$2: the view is at $scale, not 1:1"
  import -window root -crop "${w}x${h}+${x}+${y}" -depth 8 +repage "$work/screen.ppm"
  differing=$("$png_region" "$1" "${left%.*}" "${top%.*}" "$work/screen.ppm" 2>&1) ||
    fail "$2: $differing pixels differ from the saved file at ${left},${top}"
}

LANG=es_ES.UTF-8 LANGUAGE=es "$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(visible "Vitralis de im.*") || fail "the main window did not appear"
convert "$root/samples/paisaje.png" -resize '640x64!' "$work/ancha.png"

run=0
for row in "30|$root/samples/paisaje.png" "300|$work/ancha.png"; do
  count=${row%%|*} input=${row#*|}
  run=$((run + 1))
  output=$work/vitral-$count.png
  xdotool windowfocus --sync "$main"
  if [ "$run" = 1 ]; then xdotool key --delay 50 Tab; fi
  xdotool key ctrl+a
  xdotool type --delay 20 "$count"
  xdotool key Return
  open=$(visible "Abrir") || fail "N = $count: no open dialog"
  xdotool windowfocus --sync "$open"
  xdotool key ctrl+a
  xdotool type --delay 10 "$input"
  xdotool key Return
  save=$(visible "Guardar como") || fail "N = $count: no save dialog"
  xdotool windowfocus --sync "$save"
  xdotool key ctrl+a
  xdotool type --delay 10 "$output"
  xdotool key Return
  saved "$run" || fail "N = $count: the run did not save"
  preview=$(visible "Resultado") || fail "N = $count: no preview"
  # The window class names the program in plain ASCII, as the menu entry does.
  xprop -id "$preview" WM_CLASS | grep -q '"vitralis"' || fail "window class: $(xprop -id "$preview" WM_CLASS)"
  next_view || fail "N = $count: the preview told no view"

  # Three wheel steps around a point off the centre, then the real pixels there.
  xdotool mousemove $((x + w / 3)) $((y + h / 3))
  xdotool click 1
  xdotool windowfocus --sync "$preview"
  for _ in 1 2 3; do
    xdotool click 4
    next_view || fail "N = $count: the wheel did not zoom"
  done
  xdotool key 1
  next_view || fail "N = $count: the key 1 did not zoom"
  sleep 0.3  # the repaint
  same_as_saved "$output" "N = $count at 1:1"

  # A drag moves the view; what it shows is still the file's.
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) mousedown 1
  xdotool mousemove $((x + w / 2 - 40)) $((y + h / 2 - 10)) mouseup 1
  next_view || fail "N = $count: the drag moved nothing"
  sleep 0.3
  same_as_saved "$output" "N = $count after a drag"
  xdotool key 0
  next_view || fail "N = $count: the key 0 did nothing"
done
if grep -q "XCB error" "$work/app.log"; then
  fail "the X server reported errors"
fi
echo "PASS"
