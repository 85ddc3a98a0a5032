#!/usr/bin/env bash
# The checks that need no build: shellcheck over every shell script, clang-format over every
# C++ file, and the includes that would break the layering where the build cannot see it (a
# path that climbs out with "..", a target that adds the project's top folder). Lists every
# finding and exits 1 when there is any. scripts/test.sh runs it first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for tool in shellcheck clang-format; do
  command -v "$tool" >/dev/null || { echo "lint.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "lint.sh: $root is no git checkout" >&2; exit 1; }
status=0

# Tracked files and new ones not yet added, without what .gitignore leaves out (the builds).
files() { git ls-files --cached --others --exclude-standard -- "$@"; }

mapfile -t shell_scripts < <(files '*.sh' .ci/run)
echo "shellcheck: ${#shell_scripts[@]} scripts"
shellcheck -x "${shell_scripts[@]}" || status=1

mapfile -t sources < <(files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}" || status=1

echo "layering: includes"
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\./' "${sources[@]}"; then
  echo "lint.sh: an include climbs out of its room with \"..\"; include \"room/sub/file.h\"" >&2
  status=1
fi
mapfile -t cmake_files < <(files CMakeLists.txt '*/CMakeLists.txt' '*.cmake')
# Each include_directories call whole, so that a call over several lines is seen too.
if grep -HPzo '(?i)include_directories\([^)]*(\$\{(PROJECT|CMAKE|CMAKE_CURRENT)_SOURCE_DIR\}|\$\{CMAKE_CURRENT_LIST_DIR\}|\.\.)(?=[/"\s)])[^)]*\)' \
    "${cmake_files[@]}" | tr '\0' '\n'; then
  echo "lint.sh: a target adds a source folder as an include root; use vitralis_room" >&2
  status=1
fi

[ $status -eq 0 ] && echo "lint: clean"
exit $status
