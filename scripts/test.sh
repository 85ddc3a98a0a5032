#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: an optimised
# build, which also makes the Debian package and has lintian check it, and one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz target for a short time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cd "$root"

export QT_QPA_PLATFORM=offscreen
status=0

# The optimised build is the one the Debian package is made from, so its tests run on what ships.
scripts/package.sh test-release -DBUILD_TESTING=ON
ctest --test-dir build/test-release --output-on-failure -j 2 || status=1
echo "lintian on the package:"
lintian --fail-on error --display-info build/test-release/vitralis_*.deb || status=1

scripts/build.sh test-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITRALIS_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test-sanitize --output-on-failure -j 2 || status=1

# Every fuzz target for a short while: a crash, overrun or hang on the seeds or near them fails CI.
scripts/fuzz.sh "${VITRALIS_CI_FUZZ_SECONDS:-15}" || status=1

exit $status
