#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [BUILD_DIR] [extra CMake options...]
# OQ_JOBS=N builds with N jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DOQ_WERROR="${OQ_WERROR:-ON}" "$@" >/dev/null
cmake --build "$dir" -j "${OQ_JOBS:-$(nproc)}"
