#!/usr/bin/env bash
# Launch to main window: times the desktop application from its start until its main window is
# mapped, under a private Xvfb without a window manager, for an older commit and for this tree,
# in alternating runs of one session so that both see the same machine load.
# Usage: bench/startup.sh [OLD_COMMIT [RUNS]]   (defaults: c5e708a, 15 runs each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-c5e708a}
runs=${2:-15}
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  git -C "$root" worktree remove --force "$work/old" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build() {  # build SOURCE_DIR BUILD_DIR: the desktop application alone, optimised
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j 2 --target vitralis >/dev/null
}

echo "Building $old_commit and this tree..."
git -C "$root" worktree add --detach "$work/old" "$old_commit" >/dev/null 2>&1
build "$work/old" "$work/old-build"
build "$root" "$root/build/bench-startup"
old_app=$work/old-build/app/vitralis
new_app=$root/build/bench-startup/app/vitralis
c++ -O2 -std=c++17 "$root/bench/launch_to_window.cpp" -o "$work/launch_to_window" -lX11

. "$root/scripts/xvfb.sh"
start_xvfb 1280x1024x24 "$work/xvfb.log" || { echo "no free X display" >&2; exit 1; }

: >"$work/old.txt"
: >"$work/new.txt"
for _ in $(seq "$runs"); do
  "$work/launch_to_window" Vitralis "$old_app" 2>/dev/null >>"$work/old.txt"
  "$work/launch_to_window" Vitralis "$new_app" 2>/dev/null >>"$work/new.txt"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
old_median=$(median "$work/old.txt")
new_median=$(median "$work/new.txt")
printf "launch to window, median of %d runs: %s %.3f s, this tree %.3f s, ratio %.2f\n" \
  "$runs" "$old_commit" "$old_median" "$new_median" "$(awk "BEGIN { print $new_median / $old_median }")"
printf "shared libraries: %s %d, this tree %d\n" "$old_commit" \
  "$(ldd "$old_app" | wc -l)" "$(ldd "$new_app" | wc -l)"
