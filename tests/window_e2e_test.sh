#!/usr/bin/env bash
# Starts the real application under Xvfb and drives it with the keyboard as a user would:
# count, open dialog, save dialog. The saved file must equal what vitralis-cli writes for the
# same picture and count, run after run, also after the user closed "Resultado". Then closes
# the main window while "Resultado" is open: the program must end with exit code 0.
# Usage: window_e2e_test.sh VITRALIS VITRALIS_CLI X_CLOSE_WINDOW
set -euo pipefail
app=$1
cli=$2
close_window=$3

# Under AddressSanitizer: libxkbcommon-x11 hands strndup a buffer without a terminating zero
# (with its length, which is fine), and the strict string checks would stop the program at start.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  exit 1
}

# A free display of our own.
. "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 1280x1024x24 "$work/xvfb.log" || fail "no free X display"

# wait_window NAME: the id of the visible window with exactly that title.
wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

wait_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# A small picture keeps the run short.
convert -size 48x36 gradient:'#203080-#f0a040' -fill '#c04040' -draw 'circle 30,20 30,12' \
  -depth 8 "$work/entrada.png"
"$cli" -q -n 7 "$work/entrada.png" "$work/esperado.png"

# Spanish desktop: Qt's own dialogs come up in Spanish.
LANG=es_ES.UTF-8 LANGUAGE=es "$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "Vitralis de im.*") || fail "main window did not appear"
xdotool windowfocus --sync "$main"

# Tab into the count (its whole text is selected), type the count, Enter runs the command.
xdotool key --delay 50 Tab
xdotool type --delay 20 "7"
xdotool key Return

for run in 1 2 3; do
  if [ "$run" = 3 ]; then
    # Closing the preview neither ends the program nor breaks the next run.
    "$close_window" "$preview" || fail "could not ask the preview to close"
    wait_gone "Resultado" || fail "the preview did not close"
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || fail "closing the preview ended the program"
  fi
  if [ "$run" != 1 ]; then
    # Again with the same files: the dialogs start from the names chosen last time.
    xdotool windowfocus --sync "$main"
    xdotool key Return
  fi
  open=$(wait_window "Abrir") || fail "run $run: no open dialog titled in Spanish"
  xdotool windowfocus --sync "$open"
  if [ "$run" = 1 ]; then
    xdotool type --delay 10 "$work/entrada.png"
  fi
  xdotool key Return
  wait_gone "Abrir" || fail "run $run: open dialog did not close"
  save=$(wait_window "Guardar como") || fail "run $run: no save dialog titled in Spanish"
  xdotool windowfocus --sync "$save"
  if [ "$run" = 1 ]; then
    xdotool type --delay 10 "$work/salida.png"
  else
    rm -f "$work/salida.png"
  fi
  xdotool key Return
  wait_gone "Guardar como" || fail "run $run: save dialog did not close"
  for _ in $(seq 200); do
    [ -f "$work/salida.png" ] && break
    sleep 0.1
  done
  [ -f "$work/salida.png" ] || fail "run $run: nothing was saved"
  preview=$(wait_window "Resultado") || fail "run $run: no preview window"
  cmp "$work/salida.png" "$work/esperado.png" || fail "run $run: saved file differs from vitralis-cli's"
done

# Closing the main window ends the program although "Resultado" is still open.
"$close_window" "$main" || fail "could not ask the main window to close"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the program did not end when its main window was closed"
fi
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code $status"
echo "PASS (preview window $preview)"
