#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds, and starts the
# application. The open dialog starts in samples/, so the shipped picture is one click away.
# Without a display, it makes a patchwork of the sample with the command-line front end instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --run
"$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cd "$root/samples"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$root/build/release/app/vitralis" ]; then
  exec "$root/build/release/app/vitralis" "$@"
fi
echo "No display: making samples/paisaje-vitral.png with vitralis-cli instead."
exec "$root/build/release/cli/vitralis-cli" -n 30 paisaje.png paisaje-vitral.png
