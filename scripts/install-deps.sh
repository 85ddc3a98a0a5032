#!/usr/bin/env bash
# Installs the Debian packages that are missing. Safe to run twice: packages already present are
# left alone, and nothing is fetched when none is missing.
# Usage: install-deps.sh [--run | --package]
#   --run      what building and running need (scripts/run.sh)
#   --package  that and what making the Debian package needs (scripts/package.sh)
#   (none)     everything: also the tests, lint, fuzzing and benchmarks (scripts/test.sh)
set -euo pipefail

# Compilers and build tools; the image library and the codecs our own readers and writers use;
# Qt for the window, and its translations so that Qt's own dialogs speak Spanish.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libtiff-dev libjpeg-dev libpng-dev libisal-dev libgif-dev libseccomp-dev libheif-dev
  liblcms2-dev libwebp-dev
  qtbase5-dev libqt5x11extras5-dev qttranslations5-l10n libxcb1-dev
)
# dpkg-buildflags and dpkg-shlibdeps; CPack asks `file` which installed files are programs.
package_packages=(dpkg-dev file)
test_packages=(
  libgtest-dev                                         # the unit tests
  xvfb xdotool x11-utils libx11-dev fonts-dejavu-core  # the window under a display of its own
  x11-xserver-utils                                    # xset, for a key held down on purpose
  imagemagick groff-base desktop-file-utils appstream  # pictures, manual pages, installed files
  icc-profiles-free libimage-exiftool-perl             # colour profiles, and a reader of them
  lintian                                              # the package's check
  shellcheck clang-format                              # scripts/lint.sh
  clang libclang-rt-14-dev                             # the fuzz targets
  libbenchmark-dev time libheif-examples               # the benchmarks (heif-enc writes their HEIC and AVIF)
  chromium                                             # the web page's tests, headless
)
# OpenSeadragon, for the tile pyramid's test, comes from npm: Debian's, unless a Node.js of
# another origin brings its own.
if ! command -v npm >/dev/null 2>&1; then
  test_packages+=(npm)
fi

case ${1:-} in
  --run) packages=("${run_packages[@]}") ;;
  --package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "Usage: install-deps.sh [--run | --package]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The viewer the tile pyramid's test opens it with; installed for the tests, never committed.
if [ -z "${1:-}" ] && [ ! -f "$(npm root -g)/openseadragon/build/openseadragon/openseadragon.min.js" ]; then
  echo "Installing: openseadragon (npm)"
  "${sudo_cmd[@]}" npm install -g --no-audit --no-fund openseadragon@4
fi
