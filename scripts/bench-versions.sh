#!/usr/bin/env bash
# Whole runs of an older commit against this tree, in one run.
#   formats: vitralis-cli's wall time, file size and peak resident memory (/usr/bin/time -v)
#     for PNG, TIFF, JPEG and BMP at N = 30, 100 and 300, on real photographs resized to
#     640 x 480 and on the shipped sample; then N = 1000 to PNG with this tree only.
#   window: the desktop application against vitralis-cli, both trees, at N = 300 and 1000 to
#     PNG on `coffee` (600 x 400), in interleaved rounds (old window, old CLI, new window, new
#     CLI): the window's run from the save dialog's Enter to its end (bench/window_run.sh,
#     under a private Xvfb), the CLI's whole process; then the CLI's peak resident memory at
#     N = 30, 100, 300 and 1000 on `coffee` and on a 24-megapixel photograph.
#   window-runs: the window's rounds alone, without the peaks.
#   cores: vitralis-cli of both trees on `coffee`, interleaved, at the sizes where the cores
#     count: N = 1000 to PNG and TIFF, N = 600 to JPEG; wall and CPU time, file size and peak.
# Usage: scripts/bench-versions.sh [OLD_COMMIT [formats|window|window-runs|cores [ROUNDS]]]
#   (defaults: c5e708a, the last whole-result save, and formats; 3 rounds)
# Needs about 30 GB free beside the build folder for the largest files, one at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-c5e708a}
part=${2:-formats}
rounds=${3:-3}
work=$root/build-versions
mkdir -p "$work"

"$root/scripts/install-photos.sh"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The old tree is checked out afresh in a new folder each time, which a build folder's cache
# made from the last one would refuse.
forget_source() {  # build folder
  rm -f "$1/CMakeCache.txt"
}
build_cli() {  # source folder, build folder
  forget_source "$2"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_GUI=OFF -DBUILD_TESTING=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$2" -j 2 --target vitralis-cli >/dev/null
}
build_all() {  # source folder, build folder: both programs, the decode child and the modules
  forget_source "$2"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
  cmake --build "$2" -j 2 >/dev/null
}

old_tree=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$old_tree" 2>/dev/null || rm -rf "$old_tree"
  rm -rf "$work/out"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$old_tree" "$old_commit" >/dev/null 2>&1
if [ "$part" = window ] || [ "$part" = window-runs ]; then
  build_all "$old_tree" "$work/old-all"
  build_all "$root" "$work/new-all"
  old_cli=$work/old-all/cli/vitralis-cli
  new_cli=$work/new-all/cli/vitralis-cli
else
  build_cli "$old_tree" "$work/old"
  build_cli "$root" "$work/new"
  old_cli=$work/old/cli/vitralis-cli
  new_cli=$work/new/cli/vitralis-cli
fi

pictures=$work/pictures
mkdir -p "$pictures"
for photo in sunset_by_Aitzol_Berasategi picosdeeuropa_by_Aitzol_Berasategi; do
  [ -f "$pictures/$photo.png" ] ||
    convert "/usr/share/backgrounds/$photo.jpg" -resize '640x480!' -depth 8 "$pictures/$photo.png"
done
cp "$root/samples/paisaje.png" "$pictures/paisaje.png"

out=$work/out
mkdir -p "$out"
# One whole run: prints seconds, file bytes, peak MiB and CPU seconds (user + system), or
# "failed".
measure() {  # cli, picture, N, extension
  local target=$out/result.$4 stats=$out/time.txt
  if /usr/bin/time -v -o "$stats" "$1" -q -n "$3" "$2" "$target" 2>/dev/null; then
    local wall rss bytes cpu
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
      for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$stats")
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$stats")
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {s += $2} END {printf "%.1f", s}' "$stats")
    bytes=$(stat -c %s "$target")
    printf '%s\t%s\t%s\t%s' "$wall" "$bytes" "$rss" "$cpu"
  else
    printf 'failed\t-\t-\t-'
  fi
  rm -f "$target"
}

coffee=$pictures/coffee.png
if [ "$part" != formats ] && [ ! -f "$coffee" ]; then
  # coffee is scikit-image's sample photograph, taken from Debian's package without installing it.
  (cd "$work" && apt-get download python3-skimage >/dev/null)
  dpkg-deb --fsys-tarfile "$work"/python3-skimage_*.deb |
    tar -xO ./usr/lib/python3/dist-packages/skimage/data/coffee.png >"$coffee"
fi

if [ "$part" = cores ]; then
  printf 'round\tN\tformat\told_s\tnew_s\tnew/old\told_cpu_s\tnew_cpu_s\told_bytes\tnew_bytes\told_MiB\tnew_MiB\tload\n'
  for round in $(seq "$rounds"); do
    for run in "1000 png" "1000 tif" "600 jpg"; do
      read -r n format <<<"$run"
      IFS=$'\t' read -r os ob om oc <<<"$(measure "$old_cli" "$coffee" "$n" "$format")"
      IFS=$'\t' read -r ns nb nm nc <<<"$(measure "$new_cli" "$coffee" "$n" "$format")"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$n" "$format" "$os" "$ns" \
        "$(awk -v a="$ns" -v b="$os" 'BEGIN { printf "%.2f", a / b }')" "$oc" "$nc" "$ob" "$nb" "$om" "$nm" \
        "$(cut -d ' ' -f 1 /proc/loadavg)"
    done
  done
  exit 0
fi

if [ "$part" = window ] || [ "$part" = window-runs ]; then
  large=$pictures/sunset-24mp.jpg
  [ -f "$large" ] ||
    convert /usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg -resize '6000x4000!' -quality 92 "$large"

  xvfb_pid=
  # shellcheck source=scripts/xvfb.sh
  . "$root/scripts/xvfb.sh"
  start_xvfb 1280x1024x24 "$work/xvfb.log" || { echo "no free X display" >&2; exit 1; }
  trap 'kill "$xvfb_pid" 2>/dev/null || true; cleanup' EXIT
  window_seconds() {  # program, N
    "$root/bench/window_run.sh" "$1" "$coffee" "$2" "$out/window.png" || echo failed
    rm -f "$out/window.png"
  }
  printf 'round\tN\told_window_s\told_cli_s\tnew_window_s\tnew_cli_s\told_window/cli\tnew_window/cli\tnew_cli/old_cli\tload\n'
  for round in $(seq "$rounds"); do
    for n in 300 1000; do
      ow=$(window_seconds "$work/old-all/app/vitralis" "$n")
      oc=$(measure "$old_cli" "$coffee" "$n" png | cut -f 1)
      nw=$(window_seconds "$work/new-all/app/vitralis" "$n")
      nc=$(measure "$new_cli" "$coffee" "$n" png | cut -f 1)
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$n" "$ow" "$oc" "$nw" "$nc" \
        "$(awk -v a="$ow" -v b="$oc" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$nw" -v b="$nc" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$nc" -v b="$oc" 'BEGIN { printf "%.2f", a / b }')" "$(cut -d ' ' -f 1 /proc/loadavg)"
    done
  done
  if [ "$part" = window-runs ]; then
    exit 0
  fi
  echo
  printf 'picture\tN\tnew_s\tnew_bytes\tnew_peak_MiB\n'
  for picture in "$coffee" "$large"; do
    for n in 30 100 300 1000; do
      printf '%s\t%s\t%s\n' "$(basename "$picture")" "$n" "$(measure "$new_cli" "$picture" "$n" png)"
    done
  done
  exit 0
fi

printf 'picture\tN\tformat\told_s\tnew_s\told_bytes\tnew_bytes\told_MiB\tnew_MiB\n'
for picture in "$pictures"/*.png; do
  for n in 30 100 300; do
    for format in png tif jpg bmp; do
      IFS=$'\t' read -r os ob om _ <<<"$(measure "$old_cli" "$picture" "$n" "$format")"
      IFS=$'\t' read -r ns nb nm _ <<<"$(measure "$new_cli" "$picture" "$n" "$format")"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(basename "$picture" .png)" "$n" "$format" \
        "$os" "$ns" "$ob" "$nb" "$om" "$nm"
    done
  done
done

echo
printf 'picture\tN\tformat\tnew_s\tnew_bytes\tnew_MiB\n'
picture=$pictures/sunset_by_Aitzol_Berasategi.png
IFS=$'\t' read -r ns nb nm _ <<<"$(measure "$new_cli" "$picture" 1000 png)"
printf '%s\t1000\tpng\t%s\t%s\t%s\n' "$(basename "$picture" .png)" "$ns" "$nb" "$nm"
