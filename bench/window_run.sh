#!/usr/bin/env bash
# One whole run of the desktop application as a user makes it, on the X display in DISPLAY:
# the count typed into the window and Enter, the picture's path typed into the open dialog,
# the result's path into the save dialog; prints the seconds from that last Enter to the end
# of the run, the result saved (read from the program's test log as it grows, every
# millisecond).
# Usage: bench/window_run.sh PROGRAM PICTURE N OUTPUT
set -euo pipefail
app=$1
picture=$2
count=$3
output=$4
work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

wait_window() {  # NAME: the id of the visible window with exactly that title
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  echo "no window $1" >&2
  return 1
}

export VITRALIS_TEST_LOG=$work/shown.log
LANG=es_ES.UTF-8 LANGUAGE=es "$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "Vitralis de im.*")
xdotool windowfocus --sync "$main"
xdotool key --delay 50 Tab
xdotool type --delay 20 "$count"
xdotool key Return
open=$(wait_window "Abrir")
xdotool windowfocus --sync "$open"
xdotool type --delay 5 "$picture"
xdotool key Return
save=$(wait_window "Guardar como")
xdotool windowfocus --sync "$save"
xdotool type --delay 5 "$output"
# The end is looked for without starting a process each time, which costs a few
# milliseconds on a busy machine: the log is read on from where the last look stopped, and
# the wait between looks is a read that times out on a pipe nobody writes to.
mkfifo "$work/never"
exec 4<>"$work/never"
outcome=
partial=
start=${EPOCHREALTIME/,/.}
xdotool key Return
until [ -n "$outcome" ] || ((EPOCHSECONDS - ${start%.*} > 300)); do
  if [ -z "${log_open:-}" ] && [ -e "$work/shown.log" ]; then
    exec 5<"$work/shown.log"
    log_open=1
  fi
  while [ -n "${log_open:-}" ]; do
    line=
    if ! IFS= read -r line <&5; then
      partial+=$line  # a record still being written
      break
    fi
    line=$partial$line
    partial=
    IFS=$'\t' read -r kind result _ <<<"$line"
    if [ "$kind" = run ] && [ "$result" != busy ]; then
      outcome=$result
      break
    fi
  done
  [ -n "$outcome" ] || read -r -t 0.001 -u 4 _ || true
done
end=${EPOCHREALTIME/,/.}
[ "$outcome" = saved ] || { echo "the run ended: ${outcome:-never}" >&2; exit 1; }
awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
