#!/usr/bin/env bash
# Builds the Debian package build/<NAME>/vitralis_<version>_<arch>.deb: an optimised build with
# Debian's hardening flags, laid out under /usr, its dependencies read from the binaries.
# Install it with `apt install ./build/package/vitralis_*.deb`.
# Usage: scripts/package.sh [NAME [cmake options...]]   (default: build/package, without tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
name=${1:-package}
[ $# -gt 0 ] && shift
if [ "$name" = package ] && [ $# -eq 0 ]; then
  set -- -DBUILD_TESTING=OFF
fi
# Tests are built unless turned off, and need the test tools.
case " $* " in
  *" -DBUILD_TESTING=OFF "*) scripts/install-deps.sh --package ;;
  *) scripts/install-deps.sh ;;
esac

# Debian's flags, with the optimisation left to the Release build type.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
scripts/build.sh "$name" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "$@"

cd "build/$name"
rm -f vitralis_*.deb
cpack -G DEB >cpack.log || { cat cpack.log >&2; exit 1; }
ls "$PWD"/vitralis_*.deb
