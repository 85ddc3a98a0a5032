#!/usr/bin/env bash
# Takes the README's screenshots on a private Xvfb display: docs/main-window.png (the window
# at start), docs/preview.png ("Resultado" after a run on the sample with 30 patches) and
# docs/preview-zoom.png (the same zoomed into a few patches, the pointer over one of them).
# Usage: scripts/screenshots.sh [path/to/vitralis]   (default: build/release/app/vitralis)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/release/app/vitralis}
[ -x "$app" ] || { echo "no application at $app; build it first (scripts/build.sh release)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
start_xvfb 1600x1200x24 /dev/null || { echo "no free X display" >&2; exit 1; }

wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "window $1 did not appear" >&2
  return 1
}

LANG=es_ES.UTF-8 LANGUAGE=es "$app" >/dev/null 2>&1 &
app_pid=$!
main=$(wait_window "Vitralis de im")
sleep 0.5
import -window "$main" "$root/docs/main-window.png"

xdotool windowfocus --sync "$main"
xdotool key Return
xdotool windowfocus --sync "$(wait_window Abrir)"
xdotool type --delay 5 "$root/samples/paisaje.png"
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$(wait_window Guardar)"
xdotool type --delay 5 "$work/vitral.png"
xdotool key Return
for _ in $(seq 300); do
  [ -f "$work/vitral.png" ] && break
  sleep 0.1
done
preview=$(wait_window Resultado)
xdotool windowmove --sync "$preview" 0 0
xdotool windowsize --sync "$preview" 600 480
sleep 1
import -window "$preview" "$root/docs/preview.png"

# Ten wheel steps into the middle of the picture, the pointer resting on a patch.
xdotool mousemove --window "$preview" 300 250 click 1
for _ in $(seq 10); do
  xdotool click 4
  sleep 0.1
done
xdotool mousemove --window "$preview" 320 260
sleep 1
import -window "$preview" "$root/docs/preview-zoom.png"
echo "wrote docs/main-window.png, docs/preview.png and docs/preview-zoom.png"
