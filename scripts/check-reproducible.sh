#!/usr/bin/env bash
# Makes the Debian package a second time, from a copy of this tree in another folder whose files
# carry another date, and compares what it installs with the package in build/NAME (made by
# scripts/package.sh): one commit must give the same files wherever and whenever it is built.
# The second build has no tests, which change no installed file.
# Usage: check-reproducible.sh NAME
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
first=$root/build/$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files a build sees: tracked ones and new ones not yet added, without the builds.
mkdir "$work/src"
git -C "$root" ls-files --cached --others --exclude-standard -z |
  tar -C "$root" --null --ignore-failed-read -T - -cf - | tar -C "$work/src" -xf -
find "$work/src" -exec touch -h -d '2001-02-03 04:05:06' {} +
"$work/src/scripts/package.sh" again -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }

unpack() {  # DEB FOLDER
  dpkg-deb -x "$1" "$2"
  dpkg-deb -f "$1" >"$2.control"
}
unpack "$first"/vitralis_*.deb "$work/first"
unpack "$work"/src/build/again/vitralis_*.deb "$work/second"
if diff -r "$work/first" "$work/second" && diff "$work/first.control" "$work/second.control"; then
  echo "the package's files are the same in both builds"
else
  echo "check-reproducible.sh: two builds of this tree install different files" >&2
  exit 1
fi
