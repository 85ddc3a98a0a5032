#!/usr/bin/env bash
# The window takes SIGINT, SIGTERM, SIGHUP and SIGQUIT as the command line does: it catches
# each, so that a save under way removes its named temporary file first, then ends by that
# signal; and it ignores SIGXFSZ, so that a write past the file-size limit is a failed save.
# Usage: window_signals_test.sh VITRALIS
set -uo pipefail
# Jobs get the signals' dispositions as they are here, not SIGINT and SIGQUIT ignored.
set -m
program=$1
failed=0
ulimit -c 0  # SIGQUIT would leave a core file

# has_bit MASK SIGNAL: whether the hexadecimal mask of /proc/PID/status holds the signal.
has_bit() {
  (((16#$1 >> ($2 - 1)) & 1))
}

mask() {  # PID FIELD
  sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null
}

for signal in INT TERM HUP QUIT; do
  number=$(kill -l "$signal")
  QT_QPA_PLATFORM=offscreen "$program" >/dev/null 2>&1 &
  pid=$!
  caught=no
  for _ in $(seq 100); do
    caught_mask=$(mask "$pid" SigCgt)
    if [ -n "$caught_mask" ] && has_bit "$caught_mask" "$number"; then
      caught=yes
      break
    fi
    sleep 0.1
  done
  # Once the window is up, Qt has had its chance to take the signal over.
  sleep 1
  caught_mask=$(mask "$pid" SigCgt)
  ignored_mask=$(mask "$pid" SigIgn)
  if [ "$caught" != yes ] || [ -z "$caught_mask" ] || ! has_bit "$caught_mask" "$number"; then
    echo "FAIL: SIG$signal is not caught by the window"
    failed=1
  fi
  if [ -z "$ignored_mask" ] || ! has_bit "$ignored_mask" "$(kill -l XFSZ)"; then
    echo "FAIL: SIGXFSZ is not ignored by the window"
    failed=1
  fi
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  if [ "$status" -ne $((128 + number)) ]; then
    echo "FAIL: after SIG$signal the window ended with status $status, not by the signal"
    failed=1
  fi
done
# Under nohup a hangup leaves the window open.
nohup env QT_QPA_PLATFORM=offscreen "$program" >/dev/null 2>&1 &
pid=$!
sleep 2
kill -s HUP "$pid"
sleep 0.5
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: under nohup the window ended on SIGHUP"
  failed=1
fi
kill -s TERM "$pid" 2>/dev/null
wait "$pid"
exit $failed
