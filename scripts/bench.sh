#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, each printing the ratios that matter:
#   compose_bench  the engine against the literal algorithm and the buffer-fill floor
#   cli_run_bench  whole vitralis-cli runs (PNG and BMP) with peak memory against its budget
#   preview_bench  the live preview in its real window, under an Xvfb of its own
#   dispatch_bench the window's dispatch after a patch, plain and paced, under an Xvfb of its own
#   png_deflate_bench  PNG's deflate candidates on patchworks of real photographs
#   load_bench     a load in the program against a load through the decode child
#   decode_margin_bench  the least memory each decoder needs in the decode child, and its CPU time
#   encode_memory_bench  the memory each save in one piece needs beside the result
# bench/startup.sh, scripts/bench-versions.sh and bench/load_versions.sh build an older commit
# beside this tree and run on their own.
# Usage: scripts/bench.sh [BUILD_DIR] [extra Google Benchmark flags...]
# REPETITIONS (default 5) sets the repetitions of the short cases; the whole runs take 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  build=$1
  shift
fi
"$root/scripts/install-deps.sh"
"$root/scripts/install-photos.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVITRALIS_BUILD_BENCH=ON >/dev/null
targets=(compose_bench cli_run_bench png_deflate_bench load_bench decode_margin_bench decode_probe
         encode_memory_bench view_bench)
if grep -q '^VITRALIS_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  targets+=(preview_bench dispatch_bench)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

repetitions=${REPETITIONS:-5}
common=(--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
        --benchmark_color=false "$@")
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run() {
  echo
  echo "== $1"
  "$build/bench/$1" "${@:2}" "${common[@]}" 2>&1 | tee -a "$log"
}
run compose_bench --benchmark_repetitions="$repetitions"
run cli_run_bench --benchmark_repetitions=3
echo
echo "== png_deflate_bench"
"$build/bench/png_deflate_bench" --repetitions=3 | tee -a "$log"
VITRALIS_BENCH_PHOTO=/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg run load_bench
# A view is rendered on one thread; the sample's offsets change slowly, a photograph's do not.
run view_bench --benchmark_repetitions=3
VITRALIS_BENCH_PHOTO=/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg run view_bench --benchmark_repetitions=3
echo
echo "== decode_margin_bench"
"$build/bench/decode_margin_bench" "$build/bench/decode_probe" | tee -a "$log"
echo
echo "== encode_memory_bench"
"$build/bench/encode_memory_bench" | tee -a "$log"
if [[ " ${targets[*]} " == *" preview_bench "* ]]; then
  run preview_bench --benchmark_repetitions=3
  run dispatch_bench --benchmark_repetitions="$repetitions"
fi

echo
echo "== Summary"
grep -E '^  [A-Za-z]+ / [A-Za-z]+ |^  [A-Za-z_]+/.* MiB of |^(met|NOT MET) ' "$log" || true
