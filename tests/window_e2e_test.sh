#!/usr/bin/env bash
# Starts the real application under Xvfb and drives it with the keyboard as a user would, in
# steps:
#   1. a dialog cancelled before anything was confirmed in it keeps nothing typed into it, and
#      the message about a file that is not a picture stands above the main window, transient
#      for it (there is no window manager here to stack it), and names the file;
#   2. three runs (count, open dialog, save dialog): the saved file equals what vitralis-cli
#      writes for the same picture and count, also after the user closed "Resultado", and
#      "Resultado" does not cover the main window; an Enter held down starts the second once
#      and its repeats confirm no dialog; then save names refused before the run, each with its
#      reason below the message;
#   3. while a large result is saved in one piece the window answers clicks and Enter (refusing
#      them), they start nothing afterwards, and the file is saved;
#   4. a GIF opens, and its patchwork equals vitralis-cli's;
#   5. closing the main window while "Resultado" is open ends the program with exit code 0.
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
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  [ -f "$shown" ] && sed 's/^/  shown: /' "$shown" >&2
  exit 1
}

# What the program showed: a line "message<TAB>text<TAB>informative text" per message box and
# "run<TAB>outcome" per click of the button, "busy" for one refused during a run.
shown=$work/shown.log
export VITRALIS_TEST_LOG=$shown

# A free display of our own.
# shellcheck source=scripts/xvfb.sh
. "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 1280x1024x24 "$work/xvfb.log" || fail "no free X display"

# wait_window NAME: the id of the visible window with exactly that title.
wait_window() {
  local id
  for _ in $(seq 300); do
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

# wait_gone NAME [TENTHS]: the window with that title goes within TENTHS/10 s (default 30 s).
wait_gone() {
  for _ in $(seq "${2:-300}"); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# stays_away NAME SECONDS: no visible window with that title comes up meanwhile.
stays_away() {
  for _ in $(seq $(($2 * 10))); do
    if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then
      return 1
    fi
    sleep 0.1
  done
  return 0
}

# cancel NAME: Esc until the dialog with that title is gone; the first may only close the
# name box's completion list, which shows up late on a slow machine.
cancel() {
  for _ in 1 2 3; do
    xdotool key Escape
    wait_gone "$1" 10 && return 0
  done
  return 1
}
# stays_viewable ID SECONDS: the window stays mapped meanwhile.
stays_viewable() {
  for _ in $(seq $(($2 * 10))); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 1
    sleep 0.1
  done
  return 0
}
# hold_enter_until_repeated WINDOW: Enter held down, with the server's key repeat on (the
# display starts without it), until two of its repeats have reached WINDOW; then released.
hold_enter_until_repeated() {
  local log=$work/repeats.log watcher reached=
  : >"$log"
  xev -id "$1" -event keyboard >"$log" 2>&1 &
  watcher=$!
  for _ in $(seq 100); do
    if [ "$(grep -c '^KeyPress' "$log")" -ge 2 ]; then
      reached=yes
      break
    fi
    sleep 0.05
  done
  xdotool keyup Return
  xset r off
  kill "$watcher" 2>/dev/null || true
  [ -n "$reached" ]
}
# confirm NAME: one Enter closes the dialog, completion list or not.
confirm() {
  xdotool key Return
  wait_gone "$1" 100
}

# run_ended OUTCOME: the next run to end does so with that outcome (within 60 s). The saved
# file shows up before its run is over, and input that comes before the end is refused.
ended=0
run_ended() {
  local outcome
  for _ in $(seq 600); do
    outcome=$(awk -F'\t' -v n=$((ended + 1)) '$1 == "run" && $2 != "busy" && ++k == n {print $2; exit}' \
      "$shown" 2>/dev/null)
    if [ -n "$outcome" ]; then
      ended=$((ended + 1))
      [ "$outcome" = "$1" ] || echo "the run ended: $outcome, not $1" >&2
      [ "$outcome" = "$1" ]
      return
    fi
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# busy_count: how many clicks or Enters the window has refused during a run.
busy_count() {
  awk -F'\t' '$1 == "run" && $2 == "busy" {k++} END {print k + 0}' "$shown" 2>/dev/null
}

# last_message TEXT DETAIL: the last message box showed TEXT, and DETAIL in its informative text.
last_message() {
  local line
  line=$(awk -F'\t' '$1 == "message" {m = $0} END {print m}' "$shown" 2>/dev/null)
  [ "$(cut -f 2 <<<"$line")" = "$1" ] && grep -qF -- "$2" <<<"$(cut -f 3 <<<"$line")"
}

# message_box: the id of the visible message box (titled as the main window, not it).
message_box() {
  local box
  for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name "^Vitralis de im" 2>/dev/null | grep -vx "$main" | head -n 1 || true)
    if [ -n "$box" ]; then
      echo "$box"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# dismiss BOX: Enter takes the message box away.
dismiss() {
  xdotool windowfocus --sync "$1"
  xdotool key Return
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  return 1
}

# geometry ID: "x y width height" of a window on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'
}

# overlap ID1 ID2: true when the two windows share any pixel.
overlap() {
  local a b
  read -r -a a <<<"$(geometry "$1")"
  read -r -a b <<<"$(geometry "$2")"
  [ $((a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3])) = 1 ]
}

# The window saves the picture vitralis-cli makes of the same input: the same size, channels,
# depth and pixels. Not always the same bytes: now and then, on a loaded machine, the window's
# deflate stream picks another of two equal earlier copies for one match (one byte apart, the
# same length, the same rows once inflated).
same_picture() {  # FILE EXPECTED
  local format='%w %h %[channels] %z'
  [ "$(identify -format "$format" "$1")" = "$(identify -format "$format" "$2")" ] &&
    compare -metric AE "$1" "$2" null: 2>/dev/null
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

# Step 1. The name of an existing picture typed into the open dialog, then Esc: the next
# opening starts empty, so Enter there confirms nothing and no save dialog follows.
xdotool key Return
open=$(wait_window "Abrir") || fail "no open dialog titled in Spanish"
xdotool windowfocus --sync "$open"
xdotool type --delay 10 "$work/entrada.png"
cancel "Abrir" || fail "the open dialog could not be cancelled"
run_ended cancelled || fail "the cancelled run did not end"
xdotool windowfocus --sync "$main"
xdotool key Return
open=$(wait_window "Abrir") || fail "no open dialog after a cancelled one"
xdotool windowfocus --sync "$open"
xdotool key Return
stays_away "Guardar como" 1 || fail "the cancelled dialog kept the name typed into it"
cancel "Abrir" || fail "the open dialog could not be cancelled"
run_ended cancelled || fail "the second cancelled run did not end"
xdotool windowfocus --sync "$main"

# The main window announces that it can only be moved and closed: functions move and close,
# decorations border, title and menu.
motif=$(xprop -id "$main" _MOTIF_WM_HINTS)
[ "${motif#*= }" = "0x3, 0x24, 0x1a, 0x0, 0x0" ] || fail "main window's Motif hints: $motif"

# A text file named as a picture: the message comes up transient for the main window and
# above it, names the file, and Enter takes it away.
echo "esto no es una imagen" >"$work/texto.png"
xdotool key Return
open=$(wait_window "Abrir") || fail "message: no open dialog"
xdotool windowfocus --sync "$open"
xdotool type --delay 10 "$work/texto.png"
confirm "Abrir" || fail "message: open dialog did not close"
box=$(message_box) || fail "no message about the file that is not a picture"
last_message "No se puede leer el archivo de imagen." "«$work/texto.png»" ||
  fail "the message does not name the file that is not a picture"
transient=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ "$((transient))" = "$main" ] || fail "the message is transient for $transient, not the main window $main"
# The children of the root window are listed topmost first: the message comes before the
# main window.
above=
for child in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
  case $((child)) in
  "$box") above=box && break ;;
  "$main") above=main && break ;;
  esac
done
[ "$above" = box ] || fail "the message is stacked below the main window"
dismiss "$box" || fail "Enter did not take the message away"
run_ended read-failed || fail "the run that could not read the file did not end"
xdotool windowfocus --sync "$main"

# Step 2. Tab into the count (its whole text is selected), type the count, Enter runs the command.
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
  if [ "$run" = 2 ]; then
    # Again with the same files: the dialogs start from the names chosen last time. Enter is
    # held down: it opens the dialog once, and its repeats, which go to the dialog once that
    # has the keyboard, confirm nothing.
    xdotool windowfocus --sync "$main"
    xset r on
    xdotool keydown Return
    open=$(wait_window "Abrir") || fail "run 2: a held Enter left no open dialog"
    hold_enter_until_repeated "$open" || fail "run 2: the held Enter did not repeat into the open dialog"
    stays_viewable "$open" 1 || fail "run 2: the repeats of a held Enter confirmed the open dialog"
  elif [ "$run" = 3 ]; then
    xdotool windowfocus --sync "$main"
    xdotool key Return
  fi
  open=$(wait_window "Abrir") || fail "run $run: no open dialog titled in Spanish"
  xdotool windowfocus --sync "$open"
  if [ "$run" = 1 ]; then
    xdotool type --delay 10 "$work/entrada.png"
  fi
  confirm "Abrir" || fail "run $run: open dialog did not close"
  save=$(wait_window "Guardar como") || fail "run $run: no save dialog titled in Spanish"
  xdotool windowfocus --sync "$save"
  if [ "$run" = 1 ]; then
    xdotool type --delay 10 "$work/salida.png"
  else
    rm -f "$work/salida.png"
  fi
  confirm "Guardar como" || fail "run $run: save dialog did not close"
  for _ in $(seq 600); do
    [ -f "$work/salida.png" ] && break
    sleep 0.1
  done
  [ -f "$work/salida.png" ] || fail "run $run: nothing was saved"
  run_ended saved || fail "run $run: did not end as saved"
  preview=$(wait_window "Resultado") || fail "run $run: no preview window"
  same_picture "$work/salida.png" "$work/esperado.png" || fail "run $run: saved picture differs from vitralis-cli's"
  if overlap "$preview" "$main"; then
    fail "run $run: the preview covers the main window ($(geometry "$preview") over $(geometry "$main"))"
  fi
done

# Names the save refuses before the run: the message stays the program's own and the reason,
# naming the file, is its informative text. The open dialog starts from entrada.png.
for row in "sin-extension|no tiene extensión" "no-existe/salida.png|no existe"; do
  name=${row%%|*} reason=${row#*|}
  xdotool windowfocus --sync "$main"
  xdotool key Return
  open=$(wait_window "Abrir") || fail "$name: no open dialog"
  xdotool windowfocus --sync "$open"
  confirm "Abrir" || fail "$name: open dialog did not close"
  save=$(wait_window "Guardar como") || fail "$name: no save dialog"
  xdotool windowfocus --sync "$save"
  xdotool key ctrl+a
  xdotool type --delay 10 "$work/$name"
  confirm "Guardar como" || fail "$name: save dialog did not close"
  box=$(message_box) || fail "$name: no message"
  last_message "No se puede escribir el resultado." "«$work/$name» $reason" ||
    fail "$name: the message does not say \"$reason\""
  dismiss "$box" || fail "$name: Enter did not take the message away"
  run_ended write-failed || fail "$name: the run did not end as refused"
  [ ! -e "$work/$name" ] || fail "$name: a file was left"
done

# Step 3. A WebP result of 3000 x 2250 is saved in one piece, which takes seconds. The window
# answers meanwhile: two clicks on the button and Enter are refused (with a beep) while the
# encoder is still writing; no open dialog comes up once the save is over, and the window
# answers Enter as before.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 200 51 click 1
xdotool key ctrl+a
xdotool type --delay 20 "30"
xdotool key Return
open=$(wait_window "Abrir") || fail "save in one piece: no open dialog"
xdotool windowfocus --sync "$open"
confirm "Abrir" || fail "save in one piece: open dialog did not close"
save=$(wait_window "Guardar como") || fail "save in one piece: no save dialog"
xdotool windowfocus --sync "$save"
xdotool key ctrl+a
xdotool type --delay 10 "$work/lenta.webp"
confirm "Guardar como" || fail "save in one piece: save dialog did not close"
# The save writes an unnamed file in the folder: the program's descriptor of it shows it.
saving=
for _ in $(seq 3000); do
  for fd in /proc/"$app_pid"/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in
      "$work"/"#"*" (deleted)")
        saving=$fd
        break
        ;;
    esac
  done
  [ -n "$saving" ] && break
  sleep 0.02
done
[ -n "$saving" ] || fail "save in one piece: the save never started"
busy=$(busy_count)
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 152 88 click 1 sleep 0.1 click 1 key Return
# Counted before the unnamed file is looked at: refusals seen while it is still open came
# during the encoding.
answered=
while :; do
  refused=$(busy_count)
  [ -e "$saving" ] || break
  if [ "$refused" -ge $((busy + 3)) ]; then
    answered=yes
    break
  fi
  sleep 0.05
done
[ -n "$answered" ] ||
  fail "save in one piece: the window did not answer the clicks and Enter while the file was encoded"
for _ in $(seq 1200); do
  [ -f "$work/lenta.webp" ] && break
  sleep 0.05
done
[ -f "$work/lenta.webp" ] || fail "save in one piece: nothing was saved"
run_ended saved || fail "save in one piece: the run did not end as saved"
[ "$(identify -format '%m %w %h' "$work/lenta.webp")" = "WEBP 3000 2250" ] ||
  fail "save in one piece: the file is not a 3000 x 2250 WebP"
stays_away "Abrir" 2 || fail "input made during the save started a run after it"
xdotool windowfocus --sync "$main"
xdotool key Return
wait_window "Abrir" >/dev/null || fail "after the save in one piece the window did not answer Enter"
cancel "Abrir" || fail "the open dialog could not be cancelled"
run_ended cancelled || fail "the cancelled run did not end"

# Step 4. A GIF opens like any other picture: the count is still 30, and the saved file is
# what vitralis-cli makes of the same GIF. The GIF has a folder of its own: beside entrada.png,
# the name box's completion could take Return for the PNG while the name is being typed.
mkdir "$work/gif"
convert "$work/entrada.png" "$work/gif/entrada.gif"
"$cli" -q -n 30 "$work/gif/entrada.gif" "$work/esperado-gif.png"
# The pointer, left over the main window by step 3, goes where no completion list can open.
xdotool mousemove 1279 1023
xdotool windowfocus --sync "$main"
xdotool key Return
open=$(wait_window "Abrir") || fail "GIF: no open dialog"
xdotool windowfocus --sync "$open"
xdotool key ctrl+a
xdotool type --delay 10 "$work/gif/entrada.gif"
confirm "Abrir" || fail "GIF: open dialog did not close"
save=$(wait_window "Guardar como") || fail "GIF: no save dialog, so the GIF was not read"
xdotool windowfocus --sync "$save"
xdotool key ctrl+a
xdotool type --delay 10 "$work/salida-gif.png"
confirm "Guardar como" || fail "GIF: save dialog did not close"
for _ in $(seq 900); do
  [ -f "$work/salida-gif.png" ] && break
  sleep 0.1
done
[ -f "$work/salida-gif.png" ] || fail "GIF: nothing was saved"
run_ended saved || fail "GIF: the run did not end as saved"
same_picture "$work/salida-gif.png" "$work/esperado-gif.png" || fail "GIF: saved picture differs from vitralis-cli's"

# Step 5. Closing the main window ends the program although "Resultado" is still open.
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
# The program asked nothing of the X server that the server refused.
if grep -q "XCB error" "$work/app.log"; then
  fail "the X server reported errors"
fi
echo "PASS (preview window $preview)"
