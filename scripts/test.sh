#!/usr/bin/env bash
# Installs what is missing, runs the lint checks, then builds and runs the whole test suite
# twice, with warnings as errors: an optimised build, which also compiles the benchmarks, makes
# the Debian package, has lintian check it and checks that a second build of the package gives
# the same files, and whose rows about rights run again as an unprivileged user; and one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Then the threaded parts under
# ThreadSanitizer, and every fuzz target for a short time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cd "$root"

export QT_QPA_PLATFORM=offscreen
status=0

scripts/lint.sh || status=1

# The tests spend most of their time waiting; the second package build and the fuzz build run
# beside them at low priority to use that time, and the tests keep the processor first.
background() {  # LOG COMMAND...: starts COMMAND and sets background_pid
  local log=$1
  shift
  nice -n 10 "$@" >"$log" 2>&1 &
  background_pid=$!
}
finish() {  # PID LOG: waits for a background command and shows what it said
  local result=0
  wait "$1" || result=1
  cat "$2"
  return $result
}

# The optimised build is the one the Debian package is made from, so its tests run on what ships.
scripts/package.sh test-release -DBUILD_TESTING=ON -DVITRALIS_BUILD_BENCH=ON -DVITRALIS_WERROR=ON
background build/reproducible.log scripts/check-reproducible.sh test-release
reproducible=$background_pid
ctest --test-dir build/test-release --output-on-failure -j 2 || status=1
# Root passes the rows about rights whatever the program does; the user nobody runs them.
echo "the rows about rights, as an unprivileged user:"
scripts/test-unprivileged.sh build/test-release || status=1
echo "lintian on the package:"
lintian --fail-on error --display-info build/test-release/vitralis_*.deb || status=1
echo "a second build of the package:"
finish "$reproducible" build/reproducible.log || status=1

scripts/build.sh test-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITRALIS_SANITIZE=ON -DVITRALIS_WERROR=ON
background build/fuzz-build.log scripts/fuzz.sh --build
fuzz_build=$background_pid
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test-sanitize --output-on-failure -j 2 || status=1
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# ThreadSanitizer over the parts that run threads of their own (the writers' pool and the band
# writers that use it, the one-piece save's thread, the decode child's parent side) and their
# tests only: the rest is single-threaded, and the whole suite would not fit CI's time.
echo "the threaded parts under ThreadSanitizer:"
scripts/build-threaded.sh test-thread || status=1
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir build/test-thread --output-on-failure -j 2 -R "$(scripts/build-threaded.sh --tests)" ||
  status=1
echo "the fuzz targets' build:"
if finish "$fuzz_build" build/fuzz-build.log; then
  # Every fuzz target for a short while: a crash, overrun or hang on the seeds or near them fails CI.
  scripts/fuzz.sh "${VITRALIS_CI_FUZZ_SECONDS:-15}" || status=1
else
  status=1
fi
exit $status
