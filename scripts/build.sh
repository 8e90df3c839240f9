#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build), with KELVANE_JOBS parallel jobs
# (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "${KELVANE_JOBS:-$(nproc)}"
