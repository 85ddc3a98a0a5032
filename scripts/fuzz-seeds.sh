#!/usr/bin/env bash
# Makes a small seed corpus for each fuzz target in DIR (default build/fuzz-corpus): tiny
# generated pictures in every format the loader meets, the hostile and must-open files of the
# regression tables, and a few counts and command lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz-corpus}
pictures=$out/fuzz_decode_image
mkdir -p "$pictures" "$out/fuzz_image_header" "$out/fuzz_gif_reader" "$out/fuzz_tiff_reader" "$out/fuzz_bmp_reader" "$out/fuzz_heif_reader" \
  "$out/fuzz_patch_count_text" "$out/fuzz_cli_options"

convert=/usr/bin/convert  # Debian's ImageMagick, whatever else is on the PATH
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
"$convert" -size 13x7 gradient:red-blue -attenuate 0.3 +noise Uniform "$base/colour.png"
"$convert" "$base/colour.png" -colorspace Gray "$base/grey.png"

make() {  # NAME SOURCE [convert options...]
  local name=$1 source=$2
  shift 2
  "$convert" "$base/$source" "$@" "$pictures/$name"
}
make colour.png colour.png
make grey.png grey.png
make alpha.png colour.png -alpha set -channel A -evaluate set 50% +channel
make deep.png colour.png -depth 16
"$convert" "$base/colour.png" -colors 8 PNG8:"$pictures/palette.png"
make baseline.jpg colour.png -quality 80
make progressive.jpg colour.png -interlace JPEG
make grey.jpg grey.png
make cmyk.jpg colour.png -colorspace CMYK
make colour.bmp colour.png
make grey.bmp grey.png -type Grayscale
make palette.bmp colour.png -colors 8 -type Palette
make bits.bmp grey.png -monochrome
make alpha.bmp colour.png -alpha set -channel A -evaluate set 50% +channel
make rle.bmp colour.png -colors 8 -type Palette -compress RLE
"$convert" "$base/colour.png" BMP3:"$pictures/v3.bmp"
"$convert" "$base/colour.png" -define bmp:subtype=RGB565 "$pictures/rgb565.bmp"
make colour.webp colour.png
make lossless.webp colour.png -define webp:lossless=true
make colour.ppm colour.png
make grey.pgm grey.png
make bits.pbm grey.png -monochrome
make ascii.ppm colour.png -compress none
make colour.pfm colour.png
make colour.ras colour.png
make colour.tif colour.png
make grey.tif grey.png
make alpha.tif colour.png -alpha set -channel A -evaluate set 50% +channel
make deep.tif colour.png -depth 16
make palette.tif colour.png -colors 8 -type Palette
make bits.tif grey.png -monochrome
make lzw.tif colour.png -compress LZW
make jpeg.tif colour.png -compress JPEG
make tiled.tif colour.png -define tiff:tile-geometry=8x8
make planes.tif colour.png -interlace Plane
make cmyk.tif colour.png -colorspace CMYK
"$convert" "$base/colour.png" TIFF64:"$pictures/big.tif"
make colour.jp2 colour.png
make colour.j2k colour.png
make colour.gif colour.png
"$convert" -delay 10 "$base/colour.png" "$base/grey.png" -loop 0 "$out/fuzz_gif_reader/animated.gif"
make interlaced.gif colour.png -interlace GIF
make colour.hdr colour.png
make colour.exr colour.png 2>/dev/null || true
make colour.heic colour.png
make deep.heic colour.png -depth 16
make colour.avif colour.png
# ImageMagick may have no OpenEXR writer: a header of a few attributes, written by hand.
printf 'v/1\001\002\0\0\0compression\0compression\0\001\0\0\0\003dataWindow\0box2i\0\020\0\0\0\0\0\0\0\0\0\0\0\014\0\0\0\006\0\0\0\0' \
  >"$out/fuzz_image_header/header.exr"
cp "$root"/tests/data/hostile/* "$root"/tests/data/must-open/* "$pictures/"
cp "$pictures"/* "$out/fuzz_image_header/"
cp "$pictures"/*.gif "$out/fuzz_gif_reader/"
cp "$pictures"/*.tif "$out/fuzz_tiff_reader/"
cp "$pictures"/*.bmp "$out/fuzz_bmp_reader/"
cp "$pictures"/*.heic "$pictures"/*.avif "$out/fuzz_heif_reader/"

counts=("30" "1000" "  25" "-4" "\$1F" "0x10" "4294967326" "12x" "")
for k in "${!counts[@]}"; do
  printf '%s' "${counts[$k]}" > "$out/fuzz_patch_count_text/$k"
done
# A command line as the fuzz target reads it: the arguments joined by NUL bytes.
command_line() {  # FILE ARGUMENT...
  local file=$1
  shift
  {
    printf '%s' "$1"
    shift
    [ $# -eq 0 ] || printf '\0%s' "$@"
  } >"$file"
}
command_line "$out/fuzz_cli_options/0" -n 5 in.png out.png
command_line "$out/fuzz_cli_options/1" --patches=30 -q a b
command_line "$out/fuzz_cli_options/2" --help
command_line "$out/fuzz_cli_options/3" --version
command_line "$out/fuzz_cli_options/4" -n ""
command_line "$out/fuzz_cli_options/5" -- -x.png y.png
echo "Seeds in $out: $(find "$out" -type f | wc -l) files"
