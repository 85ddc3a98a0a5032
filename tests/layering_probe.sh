#!/usr/bin/env bash
# Whether a header is reachable with a target's include folders: the build's layering, checked
# from outside it. Usage: layering_probe.sh COMPILER found|missing HEADER 'DIR;DIR;...'
set -euo pipefail
compiler=$1 expect=$2 header=$3 dirs=$4
flags=()
IFS=';' read -r -a folders <<<"$dirs"
for folder in "${folders[@]}"; do
  [[ -n $folder ]] && flags+=("-I$folder")
done
if output=$(printf '#include "%s"\n' "$header" | "$compiler" -std=c++17 -fsyntax-only "${flags[@]}" -x c++ - 2>&1); then
  result=found
elif grep -q "$header: No such file or directory" <<<"$output"; then
  result=missing
else
  printf '%s\n' "$output" >&2
  echo "the probe of $header failed for another reason" >&2
  exit 1
fi
if [[ $result != "$expect" ]]; then
  echo "$header: $result, expected $expect" >&2
  exit 1
fi
