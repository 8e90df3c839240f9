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

win_build=$(realpath -m "${WIN_BUILD_DIR:-$root/build-win}")

stage "packages (install-deps.sh windows)" "$root/scripts/install-deps.sh" windows
stage "Linux build" "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=ON

# Most of the Linux suite's time is the end-to-end sessions waiting out the product's own
# countdowns, so the Windows program is cross-built meanwhile, at a lower priority than
# the tests, and its Wine template prepared; its output goes to windows-build.log in the
# build folder and is shown where it fails.
windows_log=$build/windows-build.log
(
    nice -n 10 env WIN_BUILD_DIR="$win_build" "$root/scripts/build-windows.sh" &&
        nice -n 10 env KELVANE_WINE_TEMPLATE="$win_build/wine-template" "$root/tests/common/wine-run" --prepare
) > "$windows_log" 2>&1 &
windows_build=$!

# The tests open real windows: give them a display of their own. Twice as many tests as
# cores run at once (KELVANE_TEST_JOBS sets another number); CTest starts the longest
# first (their COST, then the times it has measured). KELVANE_JOBS limits the builds'
# parallel jobs.
linux_status=0
stage "Linux tests (the Windows build beside them)" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${KELVANE_TEST_JOBS:-$(( $(nproc) * 2 ))}" "$@" \
    || linux_status=$?

windows_status=0
stage "the rest of the Windows build" wait "$windows_build" || windows_status=$?
if [ "$windows_status" -ne 0 ]; then
    tail -n 80 "$windows_log" >&2
    echo "test.sh: the Windows build failed (status $windows_status); all of its output: $windows_log" >&2
fi
[ "$linux_status" -eq 0 ] || exit "$linux_status"
[ "$windows_status" -eq 0 ] || exit "$windows_status"

# The Windows test suite under Wine (test-windows.sh finds the build done).
stage "Windows tests (test-windows.sh)" "$root/scripts/test-windows.sh" "$@"
