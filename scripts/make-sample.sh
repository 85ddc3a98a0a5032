#!/usr/bin/env bash
# Draws the sample picture samples/paisaje.png (640 x 480): a sunset over hills and a lake.
# Made with ImageMagick's drawing primitives only, so it is ours to ship (CC0, see samples/).
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 640x480 \
  gradient:'#1b2a6b-#f7a541' \
  -fill '#ffe9a8' -draw 'circle 440,250 440,205' \
  -fill '#fff6d5' -draw 'circle 440,250 440,225' \
  -fill '#5b3a6e' -draw 'polygon 0,300 90,210 170,260 260,180 360,270 450,220 560,280 640,230 640,330 0,330' \
  -fill '#2f5d3a' -draw 'polygon 0,330 120,280 230,320 330,290 430,330 540,300 640,320 640,360 0,360' \
  -fill '#24486f' -draw 'rectangle 0,360 640,480' \
  -fill '#f3c06b' -draw 'rectangle 400,372 480,378' -draw 'rectangle 410,392 470,397' \
  -draw 'rectangle 420,412 460,416' -draw 'rectangle 428,434 452,437' \
  -fill '#1d3b1f' -draw 'polygon 40,360 60,250 80,360' -draw 'polygon 90,360 105,280 120,360' \
  -fill '#7a4b2a' -draw 'rectangle 56,360 64,380' -draw 'rectangle 102,360 108,374' \
  -fill '#c94f4f' -draw 'polygon 250,400 330,400 315,420 265,420' \
  -fill '#eeeeee' -draw 'polygon 290,398 290,350 322,396' \
  -depth 8 -strip samples/paisaje.png
