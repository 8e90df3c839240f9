#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" app
KELVANE_BUILD_TESTS=OFF "$root/scripts/build.sh" -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF
exec "${BUILD_DIR:-$root/build}/KelvaneApp_artefacts/Release/ZAVO Kelvane"
