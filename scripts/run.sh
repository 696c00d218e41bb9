#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ostrel Quillan. A new build tree holds the program
# alone; scripts/test.sh adds the tests and benchmarks to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
options=()
[ -f build/CMakeCache.txt ] || options=(-DOQ_BUILD_TESTS=OFF -DOQ_BUILD_BENCH=OFF)
scripts/build.sh build "${options[@]}"
exec build/bin/ostrelquillan "$@"
