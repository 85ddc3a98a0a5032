#!/usr/bin/env bash
# Whole `vitralis-cli -q -n 1 PICTURE out.bmp` runs, an older commit against this tree, in
# alternating runs of one session so that both see the same machine load: wall and CPU time
# (user + system, the decode child's included) as medians over the runs, and the shared
# libraries the dynamic loader maps into each process of one run (LD_DEBUG=files).
# Usage: bench/one_patch_versions.sh [OLD_COMMIT [RUNS [PICTURE]]]
#   (defaults: c5e708a, 21 runs, samples/paisaje.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-c5e708a}
runs=${2:-21}
picture=$(realpath "${3:-$root/samples/paisaje.png}")
work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/old" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "Building $old_commit and this tree..."
git -C "$root" worktree add --detach "$work/old" "$old_commit" >/dev/null 2>&1
old_build=$work/old-build
new_build=$root/build/bench-one-patch
for side in old new; do
  if [ "$side" = old ]; then src=$work/old build=$old_build; else src=$root build=$new_build; fi
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_GUI=OFF \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j 2 --target vitralis-cli >/dev/null
done

median() { sort -n "$@" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Appends one run's wall and CPU milliseconds to $work/SIDE.wall and $work/SIDE.cpu (the CPU
# time as /usr/bin/time gives it, in steps of 10 ms).
run() {  # side, program
  local start end
  start=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -f '%U %S' -o "$work/time" "$2" -q -n 1 "$picture" "$work/out.bmp" >/dev/null 2>&1 ||
    { echo "failed: $2" >&2; return 1; }
  end=${EPOCHREALTIME/[.,]/}
  awk "BEGIN { print ($end - $start) / 1000 }" >>"$work/$1.wall"
  awk '{ print ($1 + $2) * 1000 }' "$work/time" >>"$work/$1.cpu"
}

echo "Load before: $(uptime)"
run old "$old_build/cli/vitralis-cli"  # warms the page cache for both
run new "$new_build/cli/vitralis-cli"
rm -f "$work"/*.wall "$work"/*.cpu
for ((k = 0; k < runs; ++k)); do
  if ((k % 2 == 0)); then
    run old "$old_build/cli/vitralis-cli"
    run new "$new_build/cli/vitralis-cli"
  else
    run new "$new_build/cli/vitralis-cli"
    run old "$old_build/cli/vitralis-cli"
  fi
done
echo "Load after:  $(uptime)"

printf '\n| %s | wall (ms) | CPU (ms) |\n|---|---|---|\n' "$(basename "$picture"), $runs runs"
for side in old new; do
  label=$old_commit
  [ "$side" = new ] && label="this tree"
  printf '| %s | %s | %s |\n' "$label" "$(median "$work/$side.wall")" "$(median "$work/$side.cpu")"
done
awk '{ print $1 }' "$work/old.wall" | paste -d' ' - "$work/new.wall" |
  awk '{ print $2 / $1 }' >"$work/ratios"
echo "new / old wall time, median of the runs' ratios: $(median "$work/ratios")"

echo
echo "Shared libraries mapped, by process of one run (the program first, then its decode child):"
for side in old new; do
  build=$old_build
  [ "$side" = new ] && build=$new_build
  mkdir "$work/ld-$side"
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld-$side/ld" "$build/cli/vitralis-cli" -q -n 1 "$picture" \
    "$work/out.bmp" >/dev/null 2>&1
  counts=()
  for log in $(find "$work/ld-$side" -name 'ld.*' | sort -t. -k2 -n); do
    counts+=("$(grep -c 'generating link map' "$log")")
  done
  echo "  $side: ${counts[*]}"
done
