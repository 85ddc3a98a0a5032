#!/usr/bin/env bash
# Installs the real photographs the benchmarks work on (Debian's lomiri-wallpapers-16.04, into
# /usr/share/backgrounds) when they are missing: the benchmarks' own need, not the build's.
set -euo pipefail
photos=lomiri-wallpapers-16.04
if ! dpkg-query -W -f='${Status}' "$photos" 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$photos"
fi
