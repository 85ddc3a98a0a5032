#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: an optimised
# build, and one under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cd "$root"

export QT_QPA_PLATFORM=offscreen
status=0

scripts/build.sh test-release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/test-release --output-on-failure -j 2 || status=1

scripts/build.sh test-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITRALIS_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test-sanitize --output-on-failure -j 2 || status=1

exit $status
