#!/usr/bin/env bash
# Cross-builds the Windows program and its tests (scripts/build-windows.sh) and runs the
# Windows test suite under Wine, on a virtual X display of its own. Every test process
# runs as "sandbox-run wine-run test.exe": a fresh HOME holding a Wine prefix of its own,
# made from a template prefix that is prepared once here (see tests/common/wine-run).
# Extra arguments go to ctest (for example: -L windows); KELVANE_TEST_JOBS tests run at
# once (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${WIN_BUILD_DIR:-$root/build-win}")

# Everything runs in a UTF-8 locale that every Debian has, whatever the caller's: Wine
# makes file names outside ASCII only under one, and no result may depend on the caller.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

. "$root/scripts/stages.sh"

stage "Windows build (build-windows.sh)" env WIN_BUILD_DIR="$build" "$root/scripts/build-windows.sh"

# The template takes half a minute the first time; doing it before ctest keeps that out
# of the first tests' time limits.
stage "Wine template prefix" env KELVANE_WINE_TEMPLATE="$build/wine-template" "$root/tests/common/wine-run" --prepare

stage "Windows tests under Wine" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${KELVANE_TEST_JOBS:-$(nproc)}" "$@"
