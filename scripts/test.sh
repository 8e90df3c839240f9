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

# The Windows program is cross-built beside the Linux build and tests, at a lower priority:
# it takes what they leave of the cores (most of the Linux suite's time is the end-to-end
# sessions waiting out the product's own countdowns). Its Wine template is prepared
# meanwhile too. Their output goes to windows-build.log in the build folder and is shown
# where it fails. Most of the Wine suite's time is waiting too
# (Wine starting, the sessions' countdowns): the tests of the program itself (the Wine
# sessions, the executable's image, the packages) run as soon as the program is built,
# while the test executables are still being built: they have a CTest directory of their
# own, which lists no test executable (see tests/program/CMakeLists.txt), and the label
# "program". (The screen reader's check runs later, alone: see
# tests/windows/CMakeLists.txt.) With ctest arguments, which may name any test, the
# Windows build is finished first.
windows_log=$build/windows-build.log
program_checks=$win_build/tests/program
early=0
[ $# -eq 0 ] && early=1
first_target=""
[ "$early" -eq 1 ] && first_target=kelvane_program_checks

mkdir -p "$build" "$win_build"
nice -n 10 env WIN_BUILD_DIR="$win_build" WIN_BUILD_TARGET="$first_target" "$root/scripts/build-windows.sh" \
    > "$windows_log" 2>&1 &
windows_build=$!
nice -n 10 env KELVANE_WINE_TEMPLATE="$win_build/wine-template" "$root/tests/common/wine-run" --prepare \
    > "$build/wine-template.log" 2>&1 &
wine_template=$!

linux_status=0
stage "Linux build (the Windows build beside it)" "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=ON \
    || linux_status=$?

# The tests open real windows: give them a display of their own. Twice as many tests as
# cores run at once (KELVANE_TEST_JOBS sets another number); CTest starts the longest
# first (their COST, then the times it has measured). KELVANE_JOBS limits the builds'
# parallel jobs.
if [ "$linux_status" -eq 0 ]; then
    stage "Linux tests (the Windows build beside them)" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${KELVANE_TEST_JOBS:-$(( $(nproc) * 2 ))}" "$@" \
        || linux_status=$?
fi

windows_status=0
windows_failed()
{
    tail -n 80 "$windows_log" >&2
    echo "test.sh: the Windows build failed (status $windows_status); all of its output: $windows_log" >&2
}

if [ "$early" -eq 1 ]; then
    stage "the Windows program's build, to its end" wait "$windows_build" || windows_status=$?
else
    stage "the rest of the Windows build" wait "$windows_build" || windows_status=$?
fi

if ! wait "$wine_template"; then
    cat "$build/wine-template.log" >&2
    echo "test.sh: the Wine template could not be made" >&2
    [ "$windows_status" -ne 0 ] || windows_status=125
fi

[ "$windows_status" -eq 0 ] || windows_failed
[ "$linux_status" -eq 0 ] || exit "$linux_status"
[ "$windows_status" -eq 0 ] || exit "$windows_status"

if [ "$early" -eq 0 ]; then
    # The Windows test suite under Wine (test-windows.sh finds the build done).
    stage "Windows tests (test-windows.sh)" "$root/scripts/test-windows.sh" "$@"
    exit 0
fi

# The program's own Wine tests, beside the build of the test executables (at the lower
# priority); their output goes to program-checks.log in the Windows build folder. Like
# the Linux suite's, they mostly wait: one per core run at once, but at least four, as do
# the other Windows tests after them.
wine_jobs=$(nproc)
[ "$wine_jobs" -ge 4 ] || wine_jobs=4
checks_log=$win_build/program-checks.log
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$program_checks" --output-on-failure --no-tests=error -j "${KELVANE_TEST_JOBS:-$wine_jobs}" \
    > "$checks_log" 2>&1 &
checks=$!

stage "the rest of the Windows build (the program's Wine tests beside)" \
    nice -n 10 env WIN_BUILD_DIR="$win_build" "$root/scripts/build-windows.sh" >> "$windows_log" 2>&1 \
    || windows_status=$?

checks_status=0
stage "the program's Wine tests, to their end" wait "$checks" || checks_status=$?
sed -n '/^[0-9]*% tests passed/,$p' "$checks_log"
[ "$checks_status" -eq 0 ] || { cat "$checks_log" >&2; echo "test.sh: the program's Wine tests failed; their output: $checks_log (ctest's log: $program_checks/Testing/Temporary/LastTest.log)" >&2; }
[ "$windows_status" -eq 0 ] || { windows_failed; exit "$windows_status"; }

# The rest of the Windows test suite under Wine (test-windows.sh finds the build done), in
# a ctest run of its own: CTest's locks hold within one run, and this one starts once the
# program's tests have ended.
windows_tests_status=0
stage "the other Windows tests (test-windows.sh)" \
    env KELVANE_TEST_JOBS="${KELVANE_TEST_JOBS:-$wine_jobs}" "$root/scripts/test-windows.sh" -LE '^program$' \
    || windows_tests_status=$?
[ "$checks_status" -eq 0 ] || exit "$checks_status"
exit "$windows_tests_status"
