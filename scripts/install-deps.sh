#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need. Safe to run twice:
# packages already present are left alone, and nothing is fetched when none is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libpng-dev libtiff-dev libjpeg-dev libisal-dev libgif-dev qtbase5-dev qttranslations5-l10n
  libgtest-dev libbenchmark-dev time clang libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick fonts-dejavu-core libx11-dev
  groff-base desktop-file-utils appstream lintian dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
