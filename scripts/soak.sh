#!/usr/bin/env bash
# Runs the GUI and end-to-end tests many times in a row while every core is busy, and
# prints how many runs of each test failed. A test that waits for the screen or a clock
# must judge what has to hold, never how fast it watches: this shows whether it does.
#
#   bash scripts/soak.sh [--rounds N] [--linux | --wine] [--only gui|e2e] [--jobs N]
#                        [--burners N] [--per-lock N]
#
#   --rounds N    rounds per platform (default 10)
#   --linux       the Linux build only;  --wine  the Windows build under Wine only
#   --only gui    the GUI tests (labels gui and reset, and the Windows build's own window
#                 tests) without the end-to-end run;  --only e2e  the end-to-end run alone
#   --jobs N      tests run side by side within a round, as ctest -j (default: every core)
#   --burners N   CPU burners (stress-ng) beside the tests (default: one per core; 0: none)
#   --per-lock N  runs of the app-starting tests each time the app lock is taken (default
#                 1); more where other users of the machine keep the lock busy
#
# It installs what is missing (scripts/install-deps.sh soak, which brings stress-ng),
# builds both programs with their tests as scripts/test.sh and scripts/test-windows.sh do
# (WIN_DEPS_DIR and WIN_BUILD_DIR are honoured), then runs the rounds. Every run that may
# start the app (the app-window tests and the end-to-end run) holds the machine's app
# lock, /tmp/kelvane-app.lock, since the app allows one instance per machine. The output
# of each run and its JUnit report are kept in $BUILD_DIR/soak/PLATFORMS[-ONLY]/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
win_build=${WIN_BUILD_DIR:-$root/build-win}

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

rounds=10
platforms="linux wine"
only=""
jobs=$(nproc)
burners=$(nproc)
per_lock=1

usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

while [ $# -gt 0 ]; do
    case "$1" in
        --rounds)  rounds=${2:?}; shift 2 ;;
        --linux)   platforms=linux; shift ;;
        --wine)    platforms=wine; shift ;;
        --only)    only=${2:?}; shift 2 ;;
        --jobs)    jobs=${2:?}; shift 2 ;;
        --burners) burners=${2:?}; shift 2 ;;
        --per-lock) per_lock=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        *)         echo "soak: unknown option $1" >&2; usage ;;
    esac
done

case "$only" in ""|gui|e2e) ;; *) echo "soak: --only takes gui or e2e" >&2; exit 2 ;; esac
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "soak: --rounds takes a positive number" >&2; exit 2; }
[[ "$per_lock" =~ ^[1-9][0-9]*$ ]] || { echo "soak: --per-lock takes a positive number" >&2; exit 2; }

"$root/scripts/install-deps.sh" soak

for platform in $platforms; do
    case $platform in
        linux)
            "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=ON
            ;;
        wine)
            WIN_BUILD_DIR=$win_build "$root/scripts/build-windows.sh"
            KELVANE_WINE_TEMPLATE=$win_build/wine-template "$root/tests/common/wine-run" --prepare
            ;;
    esac
done

out=$build/soak/${platforms// /-}${only:+-$only}
rm -rf "$out"
mkdir -p "$out"

burner=""
stop_burner()
{
    if [ -n "$burner" ]; then
        kill "$burner" 2>/dev/null || true
        wait "$burner" 2>/dev/null || true
        burner=""
    fi
}
trap stop_burner EXIT
trap 'exit 130' INT TERM

if [ "$burners" -gt 0 ]; then
    stress-ng --cpu "$burners" --quiet > "$out/burner.log" 2>&1 &
    burner=$!
    echo "soak: $burners CPU burners running (stress-ng, pid $burner)"
fi

# One ctest run, its report kept as NAME.xml, what ctest printed as NAME.log and the
# tests' whole output as NAME.output.log.
run_tests()
{
    local name=$1 dir=$2
    shift 2
    local status=0
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$out/$name.xml" "$@" \
        > "$out/$name.log" 2>&1 9>&- || status=$?
    # The tests' own output, also where they passed (the end-to-end run's measurements).
    cp "$dir/Testing/Temporary/LastTest.log" "$out/$name.output.log" 2>/dev/null || true
    [ -f "$out/$name.xml" ] || echo "soak: $name left no report (status $status), see $out/$name.log" >&2
    echo "soak: $name: ctest status $status"
}

# Runs that may start the app, --per-lock of them one after the other, holding the app
# lock meanwhile: NAME-1, NAME-2... The tests do not inherit the lock's descriptor, so
# nothing they leave running keeps the lock.
run_locked()
{
    local name=$1 dir=$2
    shift 2
    {
        flock 9
        for i in $(seq 1 "$per_lock"); do
            run_tests "$name-$i" "$dir" "$@"
        done
    } 9>> /tmp/kelvane-app.lock
}

# The tests that start the app; the others of the GUI set run without the lock.
app_tests='^(app_window_tests|e2e_)'

for round in $(seq 1 "$rounds"); do
    for platform in $platforms; do
        dir=$build
        gui_labels='^(gui|reset)$'
        if [ "$platform" = wine ]; then
            dir=$win_build
            gui_labels='^(gui|reset|windows)$'
        fi

        # The app-starting tests in one run, so that the lock is taken once a round.
        case "$only" in
            "")  run_tests "$platform-$round-gui" "$dir" -L "$gui_labels" -E "$app_tests"
                 run_locked "$platform-$round-app-e2e" "$dir" -R "$app_tests" ;;
            gui) run_tests "$platform-$round-gui" "$dir" -L "$gui_labels" -E "$app_tests"
                 run_locked "$platform-$round-app" "$dir" -R '^app_window_tests' ;;
            e2e) run_locked "$platform-$round-e2e" "$dir" -L '^e2e$' ;;
        esac
    done
done

stop_burner

# Runs and failures per test, from the JUnit reports.
python3 - "$out" "$burners" <<'EOF'
import collections, glob, os, re, sys
import xml.etree.ElementTree as ET

folder, burners = sys.argv[1], sys.argv[2]
runs, failures, where = collections.Counter(), collections.Counter(), collections.defaultdict (list)

for path in sorted (glob.glob (os.path.join (folder, "*.xml"))):
    platform = os.path.basename (path).split ("-")[0]
    for case in ET.parse (path).getroot().iter ("testcase"):
        name = "%s: %s" % (platform, case.get ("name"))
        status = case.get ("status", "run")
        if status in ("disabled", "notrun") or case.find ("skipped") is not None:
            continue
        runs[name] += 1
        if case.find ("failure") is not None or case.find ("error") is not None or status == "fail":
            failures[name] += 1
            where[name].append (os.path.basename (path)[:-4])

reports = len (glob.glob (os.path.join (folder, "*.xml")))
logs = len ([p for p in glob.glob (os.path.join (folder, "*-*.log")) if not p.endswith (".output.log")])
print()
print ("Soak results (%s CPU burners; %d test runs in %d ctest runs; reports in %s)"
       % (burners, sum (runs.values()), reports, folder))
for name in sorted (runs):
    if failures[name] or "e2e" in name:
        print ("  %-90s %3d runs, %3d failed%s" % (name, runs[name], failures[name],
               (" (" + ", ".join (where[name]) + ")") if where[name] else ""))
others = [t for t in runs if not failures[t] and "e2e" not in t]
print ("  %d other tests: %d runs, none failed" % (len (others), sum (runs[t] for t in others)))
# What the end-to-end runs saw of the countdown: how many captions, and the bounds of
# its length.
seen = collections.defaultdict (list)
for path in glob.glob (os.path.join (folder, "*e2e-*.output.log")):
    platform = os.path.basename (path).split ("-")[0]
    with open (path, errors = "replace") as f:
        for m in re.finditer (r"\((\d+) of 15 captions\), COLLECT enabled ([\d.]+) to ([\d.]+) s", f.read()):
            seen[platform].append ((int (m.group (1)), float (m.group (2)), float (m.group (3))))
for platform, counts in sorted (seen.items()):
    print ("  %s: %d countdowns; captions read %d to %d of 15; COLLECT enabled after %.1f to %.1f s"
           % (platform, len (counts), min (c[0] for c in counts), max (c[0] for c in counts),
              min (c[1] for c in counts), max (c[2] for c in counts)))

total = sum (failures.values())
print ("%d passed, %d failed" % (sum (runs.values()) - total, total))
if reports < logs:
    print ("%d ctest runs left no report: see their logs" % (logs - reports))
    total += 1
sys.exit (1 if total else 0)
EOF
