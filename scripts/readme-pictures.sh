#!/usr/bin/env bash
# Makes the README's pictures from the sample with the project's own command-line front end:
# docs/patchwork.jpg (the whole patchwork, scaled down) and docs/patchwork-detail.png (a
# corner at full size, where every patch is a copy of the picture).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/release/cli/vitralis-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/docs"
"$cli" -q -n 30 "$root/samples/paisaje.png" "$work/full.png"
convert "$work/full.png" -resize 640x -quality 88 "$root/docs/patchwork.jpg"
convert "$work/full.png" -crop 600x375+1500+1500 +repage -strip "$root/docs/patchwork-detail.png"
