#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test and checks the install
# (scripts/check-install.sh); then builds and tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (OQ_SKIP_SANITIZE=1 skips that pass). OQ_JOBS=N builds and tests with N
# jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
jobs=${OQ_JOBS:-$(nproc)}
export OQ_JOBS=$jobs

scripts/build.sh build -DOQ_BUILD_TESTS=ON -DOQ_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure --timeout 600 -j"$jobs"
scripts/check-install.sh build

if [ "${OQ_SKIP_SANITIZE:-0}" != 1 ]; then
  scripts/build.sh build-sanitize -DOQ_SANITIZE=ON -DOQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j"$jobs"
fi
