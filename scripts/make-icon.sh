#!/usr/bin/env bash
# Draws the application icon with the program itself: a 4 × 4 picture of a stained-glass
# window (sun, sky, hills) made into a patchwork of 4 × 4 patches by vitralis-cli, so every
# pane of the icon is a copy of the whole picture tinted like its part of it. The panes are
# read back from the patchwork at the pixels that hold each source pixel exactly and drawn as
# an SVG, with dark lead between the panes; the PNG sizes are rendered from that SVG.
# The results are committed in data/icons/: builds never run this.
# Usage: scripts/make-icon.sh [path/to/vitralis-cli]   (default: build/release/cli/vitralis-cli)
# Needs ImageMagick (convert) and librsvg2-bin (rsvg-convert).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/release/cli/vitralis-cli}
id=io.github.vitralis.Vitralis
out=$root/data/icons
if [ ! -x "$cli" ]; then
  "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release
  cli=$root/build/release/cli/vitralis-cli
fi
for tool in convert rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "make-icon.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture, one line of four pixels per row, top to bottom.
cat >"$work/motivo.ppm" <<'PPM'
P3 4 4 255
 29  78 137   47 111 181   47 111 181   29  78 137
 47 111 181  245 197  66  240 138  36   47 111 181
 63 143  74  240 138  36  214  69  43   63 143  74
 43 107  53   63 143  74   63 143  74   43 107  53
PPM
"$cli" -q -n 4 "$work/motivo.ppm" "$work/vitral.png"

# Each patch is 100 × 100: the picture's pixel k sits exactly at patch pixel 25 k + 12.
convert "$work/vitral.png" -depth 8 txt:- | awk -v id="$id" '
  BEGIN { FS = "[,:() ]+" }
  /^#/ { next }
  ($1 % 25) == 12 && ($2 % 25) == 12 {
    cell[int($1 / 25), int($2 / 25)] = sprintf("#%02x%02x%02x", $3, $4, $5)
  }
  END {
    print "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 16 16\">"
    print "  <title>" id "</title>"
    print "  <g shape-rendering=\"crispEdges\">"
    for (y = 0; y < 16; ++y) {
      for (x = 0; x < 16; ++x) {
        printf "    <rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"%s\"/>\n", x, y, cell[x, y]
      }
    }
    print "  </g>"
    print "  <path d=\"M4 0V16M8 0V16M12 0V16M0 4H16M0 8H16M0 12H16\" stroke=\"#1e1a18\" stroke-width=\"0.16\"/>"
    print "  <rect x=\"0.1\" y=\"0.1\" width=\"15.8\" height=\"15.8\" fill=\"none\" stroke=\"#1e1a18\" stroke-width=\"0.2\"/>"
    print "</svg>"
  }' >"$out/$id.svg"

for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$out/$id.svg" -o "$work/icon.png"
  # Without metadata, so the same SVG always gives the same bytes.
  convert "$work/icon.png" -strip "$out/$id-$size.png"
done
echo "Icon written to $out"
