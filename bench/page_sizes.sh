#!/usr/bin/env bash
# The web page's size, time and peak memory at N = 1000 for each photograph given (default:
# lomiri-wallpapers-16.04's, which scripts/bench.sh installs), as a Markdown table.
# Usage: bench/page_sizes.sh VITRALIS_CLI [PHOTO...]
set -euo pipefail
cli=$1
shift
if [ $# -eq 0 ]; then
  set -- /usr/share/backgrounds/*.jpg
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| photo | size (px) | result (px) | page (MB) | seconds | peak (MiB) |"
echo "|---|---|---|---|---|---|"
for photo in "$@"; do
  name=$(basename "${photo%.*}")
  /usr/bin/time -f "%e %M" -o "$work/time" "$cli" -q -n 1000 "$photo" "$work/page.html"
  read -r seconds kib <"$work/time"
  size=$(identify -format "%w × %h" "$photo")
  width=${size%% *}
  height=${size##* }
  bytes=$(stat -c %s "$work/page.html")
  echo "| $name | $size | 100000 × $((1000 * (100 * height / width))) | $(awk "BEGIN {printf \"%.2f\", $bytes / 1e6}") | $seconds | $((kib / 1024)) |"
done
