#!/usr/bin/env bash
# Loading a 640 x 480 picture, an older commit against this tree, in alternating runs of one
# session so that both see the same machine load:
#   window        bench/load_driver.cpp built against each tree: the older commit's load in the
#                 program itself, this tree's through a decode child kept ready (the window's)
#                 and through one started per load (the command line's); LOADS loads a run,
#                 each after an untimed pause of PAUSE_MS, a user's time between two loads
#   command line  whole `vitralis-cli -q -n 1 PICTURE out.bmp` runs of both, and
#                 `vitralis-cli --version` for the start-up alone
# Pictures: the shipped sample and a photograph of lomiri-wallpapers-16.04 (installed if
# missing) scaled to 640 x 480, each as PNG and JPEG. Figures are medians over the runs.
# Usage: bench/load_versions.sh [OLD_COMMIT [RUNS]]   (defaults: c5e708a, 15 runs)
# LOADS (default 5) sets the loads of one window run, PAUSE_MS (default 300) the pause before
# each: on a busy machine a child's start-up can take longer than 300 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-c5e708a}
runs=${2:-15}
loads=${LOADS:-5}
pause_ms=${PAUSE_MS:-300}
target_ms=50
work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/old" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/install-photos.sh"

echo "Building $old_commit and this tree..."
git -C "$root" worktree add --detach "$work/old" "$old_commit" >/dev/null 2>&1
old_build=$work/old-build
cmake -S "$work/old" -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_GUI=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$old_build" -j 2 --target vitralis_command vitralis-cli >/dev/null
new_build=$root/build/bench-load
cmake -S "$root" -B "$new_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_GUI=OFF \
  -DBUILD_TESTING=OFF -DVITRALIS_BUILD_BENCH=ON >/dev/null
cmake --build "$new_build" -j 2 --target load_driver vitralis-cli >/dev/null

# The older commit's side of the driver: its load was in app/, in the library the command used.
read -ra opencv <<<"$(pkg-config --cflags --libs opencv4)"
old_driver=$work/load_driver_old
g++ -O2 -std=c++17 -DVITRALIS_LOAD_OLD -I"$work/old" "$root/bench/load_driver.cpp" -o "$old_driver" \
  "$old_build/app/libvitralis_command.a" "$old_build/engine/libvitralis_engine.a" "${opencv[@]}"
new_driver=$new_build/bench/load_driver
old_cli=$old_build/cli/vitralis-cli
new_cli=$new_build/cli/vitralis-cli

photo=/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg
mkdir "$work/pictures"
pictures=()
for extension in png jpg; do
  convert "$root/samples/paisaje.png" -strip "$work/pictures/paisaje.$extension"
  convert "$photo" -resize '640x480!' -depth 8 -strip "$work/pictures/bridge.$extension"
  pictures+=("$work/pictures/paisaje.$extension" "$work/pictures/bridge.$extension")
done

median() { sort -n "$@" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall milliseconds of one whole command; its output is dropped, a failure stops the script.
wall_ms() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=${EPOCHREALTIME/[.,]/}
  awk "BEGIN { print ($end - $start) / 1000 }"
}

# One run of every side on one picture, the order turned round on every other run.
window_run() {  # run, picture, name
  local side sides=(old ready per-load)
  if (($1 % 2 == 0)); then
    sides=(per-load ready old)
  fi
  for side in "${sides[@]}"; do
    case $side in
      old) "$old_driver" in-process "$2" "$loads" "$pause_ms" | median >>"$work/$3.old" ;;
      *) "$new_driver" "$side" "$2" "$loads" "$pause_ms" | median >>"$work/$3.$side" ;;
    esac
  done
}
cli_run() {  # run, picture, name
  if (($1 % 2)); then
    wall_ms "$old_cli" -q -n 1 "$2" "$work/out.bmp" >>"$work/$3.old-cli"
    wall_ms "$new_cli" -q -n 1 "$2" "$work/out.bmp" >>"$work/$3.new-cli"
  else
    wall_ms "$new_cli" -q -n 1 "$2" "$work/out.bmp" >>"$work/$3.new-cli"
    wall_ms "$old_cli" -q -n 1 "$2" "$work/out.bmp" >>"$work/$3.old-cli"
  fi
}

read -r load_before _ </proc/loadavg
echo "Timing $runs runs (load average $load_before on $(nproc) cores)..."
for run in $(seq "$runs"); do
  for picture in "${pictures[@]}"; do
    window_run "$run" "$picture" "$(basename "$picture")"
  done
  for picture in "${pictures[@]}"; do
    cli_run "$run" "$picture" "$(basename "$picture")"
  done
  wall_ms "$old_cli" --version >>"$work/old.version"
  wall_ms "$new_cli" --version >>"$work/new.version"
done
read -r load_after _ </proc/loadavg

echo
echo "Window: one load of a 640 x 480 picture, ms, median of $runs runs of $loads loads $pause_ms ms apart"
printf '%-12s %10s %10s %10s %11s\n' picture "$old_commit" "new ready" "per load" difference
differences=()
for picture in "${pictures[@]}"; do
  name=$(basename "$picture")
  old=$(median "$work/$name.old")
  ready=$(median "$work/$name.ready")
  per_load=$(median "$work/$name.per-load")
  difference=$(awk "BEGIN { print $ready - $old }")
  printf '%-12s %10.1f %10.1f %10.1f %+11.1f\n' "$name" "$old" "$ready" "$per_load" "$difference"
  differences+=("$difference")
done
worst=$(printf '%s\n' "${differences[@]}" | sort -g | tail -n 1)
printf 'window: %+.1f ms, target at most +%d ms: %s\n' "$worst" "$target_ms" \
  "$(awk "BEGIN { print ($worst <= $target_ms) ? \"met\" : \"NOT MET\" }")"

echo
echo "Command line: vitralis-cli -q -n 1 PICTURE out.bmp, ms, median of $runs runs"
printf '%-12s %10s %10s %11s %16s\n' picture "$old_commit" "this tree" difference "child start-up"
cli_met=met
for picture in "${pictures[@]}"; do
  name=$(basename "$picture")
  old=$(median "$work/$name.old-cli")
  new=$(median "$work/$name.new-cli")
  # What a child started for the load costs over one kept ready.
  start_up=$(awk "BEGIN { print $(median "$work/$name.per-load") - $(median "$work/$name.ready") }")
  difference=$(awk "BEGIN { print $new - $old }")
  printf '%-12s %10.1f %10.1f %+11.1f %16.1f\n' "$name" "$old" "$new" "$difference" "$start_up"
  if awk "BEGIN { exit !($difference > $start_up) }"; then
    cli_met="NOT MET"
  fi
done
echo "command line: at most one child start-up more on every picture: $cli_met"
printf 'start-up alone (vitralis-cli --version): %s %.1f ms, this tree %.1f ms\n' "$old_commit" \
  "$(median "$work/old.version")" "$(median "$work/new.version")"
echo "load average: $load_before before, $load_after after"
