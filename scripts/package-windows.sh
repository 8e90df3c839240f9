#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh, with WIN_BUILD_DIR and
# WIN_DEPS_DIR as there) and writes the release package for the users:
#
#   dist/ZAVO-Kelvane-<version>-win64.zip
#     ZAVO-Kelvane-<version>-win64/ZAVO Kelvane.exe
#                                  LICENSE.txt, README.txt (what it does, why it asks for
#                                  administrator rights, where its zip goes), SHA256SUMS
#
# Two runs for the same commit give the same bytes: SOURCE_DATE_EPOCH is the commit's
# time (unless set already), the compiler's date macros and the zip's entry times take it,
# the linker writes no time stamp, and the entries have a fixed order and fixed modes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-win}
dist=${DIST_DIR:-$root/dist}

log() { echo "package-windows: $*" >&2; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
    [ -n "$SOURCE_DATE_EPOCH" ] || { log "no git commit to take the time from; set SOURCE_DATE_EPOCH"; exit 1; }
fi
export SOURCE_DATE_EPOCH

WIN_BUILD_DIR=$build "$root/scripts/build-windows.sh"

version=$(sed -n 's/^project (Kelvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { log "no version in CMakeLists.txt"; exit 1; }

mkdir -p "$dist"
python3 "$root/scripts/package_windows.py" \
    --exe "$build/KelvaneApp_artefacts/Release/ZAVO Kelvane.exe" \
    --license "$root/LICENSE" \
    --readme "$root/app/windows/README-package.txt" \
    --version "$version" \
    --epoch "$SOURCE_DATE_EPOCH" \
    --out "$dist/ZAVO-Kelvane-$version-win64.zip"
