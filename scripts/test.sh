#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X display.
# Extra arguments go to ctest (for example: -L e2e). At the end it prints how long each
# stage took, also when one failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# Everything runs in a UTF-8 locale that every Debian has, whatever the caller's: Wine
# makes file names outside ASCII only under one, and no result may depend on the caller.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

. "$root/scripts/stages.sh"

stage "packages (install-deps.sh test)" "$root/scripts/install-deps.sh" test
stage "Linux build" "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=ON

# The tests open real windows: give them a display of their own. Most of the end-to-end
# sessions' time is the product's own countdowns, so twice as many tests as cores run at
# once (KELVANE_TEST_JOBS sets another number); CTest starts the longest first (their
# COST, then the times it has measured). KELVANE_JOBS limits the builds' parallel jobs.
stage "Linux tests" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${KELVANE_TEST_JOBS:-$(( $(nproc) * 2 ))}" "$@"

# The Windows program, cross-built and its test suite run under Wine.
stage "Windows build and tests (test-windows.sh)" "$root/scripts/test-windows.sh" "$@"
