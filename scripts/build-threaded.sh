#!/usr/bin/env bash
# Builds the parts that run threads of their own, and their tests, under ThreadSanitizer into
# build/<name>; with --tests, prints the ctest regular expression of those tests instead.
# Usage: build-threaded.sh NAME | --tests
set -euo pipefail
cd "$(dirname "$0")/.."

# The drawing's workers and the thread that hands their bands or rows on, the writers' pool,
# the band writers on it, the one-piece save's thread, the decode child's parent side and views
# rendered while a run fills their model, with what their tests start (the decode child, the
# file-size helper).
targets=(engine_tests worker_pool_tests band_writer_tests command_tests fd_passing_tests patchwork_view_tests
  vitralis-decode vitralis_opencv_codecs vitralis_opencv_decoders file_size_limited)
tests='^(ComposePatchwork|DrawPatchworkBands|HandPatchworkRows|WorkerPoolTest|ThreadedWriterTest|BandWriterTest|StreamedSave|ProcessFileCommandTest|DecodeChildFormatsTest|JpegLoadTest|FdPassingTest|PatchworkView)\.'

if [ "$1" = --tests ]; then
  echo "$tests"
  exit 0
fi
cmake -S . -B "build/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITRALIS_TSAN=ON \
  -DVITRALIS_WERROR=ON -DVITRALIS_BUILD_GUI=OFF "${@:2}" >/dev/null
cmake --build "build/$1" -j "$(nproc)" --target "${targets[@]}"
