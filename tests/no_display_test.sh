#!/usr/bin/env bash
# The desktop program where no display can be opened: one Spanish line and status 1, never
# Qt's abort; where another platform is named it is left to Qt ("--bogus" then ends the run
# with the usage error, status 2, once the application object exists).
# Usage: no_display_test.sh VITRALIS
set -uo pipefail
program=$1
failed=0

# A display number with no server behind it.
free=99
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do
  free=$((free + 1))
done

# expect STATUS WORDS ENV... -- ARGS...: WORDS is what standard error must hold ("" for the
# display line not to appear at all).
expect() {
  local status=$1 words=$2
  shift 2
  local environment=()
  while [ "$1" != "--" ]; do
    environment+=("$1")
    shift
  done
  shift
  local err got
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "${environment[@]}" \
    timeout 20 "$program" "$@" 2>&1 >/dev/null)
  got=$?
  local row="${environment[*]} $*"
  if [ "$got" -ne "$status" ]; then
    echo "FAIL [$row]: status $got, not $status; stderr: $err" >&2
    failed=1
  fi
  if [ -n "$words" ]; then
    if ! grep -qF -- "$words" <<<"$err" || [ "$(wc -l <<<"$err")" -ne 1 ]; then
      echo "FAIL [$row]: stderr is not the one line with \"$words\": $err" >&2
      failed=1
    fi
  elif grep -qF "no se puede abrir la pantalla" <<<"$err"; then
    echo "FAIL [$row]: the display line where Qt had another platform: $err" >&2
    failed=1
  fi
}

line="vitralis: no se puede abrir la pantalla"
expect 1 "$line (DISPLAY no está definida)" --
expect 1 "$line «:$free»" "DISPLAY=:$free" --
expect 1 "$line «:$free»" "QT_QPA_PLATFORM=xcb" -- -display ":$free"
expect 1 "$line (DISPLAY no está definida)" "QT_QPA_PLATFORM=offscreen" -- -platform xcb
expect 1 "$line" "QT_QPA_PLATFORM=xcb;xcb:foo=1" --
expect 2 "" "QT_QPA_PLATFORM=offscreen" -- --bogus
expect 2 "" -- -platform offscreen --bogus
expect 2 "" "QT_QPA_PLATFORM=xcb;offscreen" "DISPLAY=:$free" -- --bogus
exit $failed
