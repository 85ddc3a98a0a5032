#!/usr/bin/env bash
# Whole vitralis-cli runs of an older commit against this tree, in one run: wall time, file
# size and peak resident memory (/usr/bin/time -v) for PNG, TIFF, JPEG and BMP at N = 30,
# 100 and 300, on real photographs resized to 640 x 480 and on the shipped sample; then
# N = 1000 to PNG with this tree only (100 000 x 75 000).
# Usage: scripts/bench-versions.sh [OLD_COMMIT] (default c5e708a, the last whole-result save)
# Needs about 30 GB free beside the build folder for the largest files, one at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-c5e708a}
work=$root/build-versions
mkdir -p "$work"

"$root/scripts/install-photos.sh"

build_cli() {  # source folder, build folder
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_GUI=OFF -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$2" -j 2 --target vitralis-cli >/dev/null
}

old_tree=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$old_tree" 2>/dev/null || rm -rf "$old_tree"
  rm -rf "$work/out"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$old_tree" "$old_commit" >/dev/null 2>&1
build_cli "$old_tree" "$work/old"
build_cli "$root" "$work/new"
old_cli=$work/old/cli/vitralis-cli
new_cli=$work/new/cli/vitralis-cli

pictures=$work/pictures
mkdir -p "$pictures"
for photo in sunset_by_Aitzol_Berasategi picosdeeuropa_by_Aitzol_Berasategi; do
  [ -f "$pictures/$photo.png" ] ||
    convert "/usr/share/backgrounds/$photo.jpg" -resize '640x480!' -depth 8 "$pictures/$photo.png"
done
cp "$root/samples/paisaje.png" "$pictures/paisaje.png"

out=$work/out
mkdir -p "$out"
# One whole run: prints seconds, file bytes and peak MiB, or "failed".
measure() {  # cli, picture, N, extension
  local target=$out/result.$4 stats=$out/time.txt
  if /usr/bin/time -v -o "$stats" "$1" -q -n "$3" "$2" "$target" 2>/dev/null; then
    local wall rss bytes
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
      for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$stats")
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$stats")
    bytes=$(stat -c %s "$target")
    printf '%s\t%s\t%s' "$wall" "$bytes" "$rss"
  else
    printf 'failed\t-\t-'
  fi
  rm -f "$target"
}

printf 'picture\tN\tformat\told_s\tnew_s\told_bytes\tnew_bytes\told_MiB\tnew_MiB\n'
for picture in "$pictures"/*.png; do
  for n in 30 100 300; do
    for format in png tif jpg bmp; do
      IFS=$'\t' read -r os ob om <<<"$(measure "$old_cli" "$picture" "$n" "$format")"
      IFS=$'\t' read -r ns nb nm <<<"$(measure "$new_cli" "$picture" "$n" "$format")"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(basename "$picture" .png)" "$n" "$format" \
        "$os" "$ns" "$ob" "$nb" "$om" "$nm"
    done
  done
done

echo
printf 'picture\tN\tformat\tnew_s\tnew_bytes\tnew_MiB\n'
picture=$pictures/sunset_by_Aitzol_Berasategi.png
IFS=$'\t' read -r ns nb nm <<<"$(measure "$new_cli" "$picture" 1000 png)"
printf '%s\t1000\tpng\t%s\t%s\t%s\n' "$(basename "$picture" .png)" "$ns" "$nb" "$nm"
