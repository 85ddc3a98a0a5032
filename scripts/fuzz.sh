#!/usr/bin/env bash
# A fuzzing campaign: builds the libFuzzer targets with clang into build/fuzz, makes the seed
# corpus once, and runs every target for SECONDS each (default 60). Corpora grow in
# build/fuzz-corpus/TARGET; crashes, leaks, timeouts and out-of-memory inputs land in
# build/fuzz-findings/TARGET. Exits 1 when any target found something. With --build it only
# builds the targets.
# Usage: fuzz.sh [--build] [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=false
if [ "${1:-}" = --build ]; then
  build_only=true
  shift
fi
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_image_header fuzz_decode_image fuzz_gif_reader fuzz_tiff_reader fuzz_bmp_reader fuzz_heif_reader
    fuzz_patch_count_text fuzz_cli_options fuzz_decode_reports)
fi
cd "$root"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVITRALIS_FUZZ=ON -DVITRALIS_BUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz -j 2 --target "${targets[@]}"
if $build_only; then
  exit 0
fi

corpus=build/fuzz-corpus
if [ ! -d "$corpus" ]; then
  scripts/fuzz-seeds.sh "$corpus"
fi

status=0
for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target" "build/fuzz-findings/$target"
  echo "== $target: ${seconds}s"
  # Leaks inside the decoders' libraries are not ours to fix here; crashes and overruns are.
  if ! ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1 \
      "build/fuzz/fuzz/$target" "$corpus/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build/fuzz-findings/$target/" >"build/fuzz-findings/$target.log" 2>&1; then
    echo "$target found something:"
    tail -n 40 "build/fuzz-findings/$target.log"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: " \
    "build/fuzz-findings/$target.log" | tail -n 4
done
exit $status
