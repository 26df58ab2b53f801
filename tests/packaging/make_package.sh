#!/usr/bin/env bash
# Makes the Debian package with CPack into a fresh folder, for the checks that judge it.
#     make_package.sh <build folder> <package folder> <cpack>
set -euo pipefail
build=$1
out=$2
cpack=$3

rm -rf "$out"
(cd "$build" && "$cpack" -G DEB -B "$out" >/dev/null)
ls "$out"/*.deb
