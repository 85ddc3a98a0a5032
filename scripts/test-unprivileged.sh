#!/usr/bin/env bash
# Runs the test rows that root would pass whatever the program did (a file it may not read, a
# protected target, a folder it may not write in) as the unprivileged user nobody, over a copy
# of a build that user can read, so that every row runs somewhere. Needs root.
# Usage: test-unprivileged.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)

# Each program with the suites whose rows need a user without root's rights.
suites=(
  "tests/command_tests BadInputTest.EveryInputFileThroughTheCommand:BadInputTest.FailedSavesLeaveEverythingAsItWas"
  "tests/cli_tests CliTest.EveryInputFile"
)

copy=$(mktemp -d /tmp/vitralis-unprivileged-XXXXXX)
trap 'rm -rf "$copy"' EXIT
# The build keeps its layout: the programs find their decode child and modules beside them.
cp -a "$build/." "$copy/build"
mkdir "$copy/tmp"
chown nobody "$copy/tmp"
chmod -R a+rX "$copy/build"
chmod 755 "$copy"

status=0
for suite in "${suites[@]}"; do
  read -r program filter <<<"$suite"
  echo "as nobody: $program --gtest_filter=$filter"
  setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
    env TMPDIR="$copy/tmp" VITRALIS_TEST_CLI="$copy/build/cli/vitralis-cli" \
    "$copy/build/$program" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
exit $status
