#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test and checks the install
# (scripts/check-install.sh); then builds and tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (OQ_SKIP_SANITIZE=1 skips that pass). OQ_JOBS=N builds and tests with N
# jobs (default: all cores). Last, it says how many tests were skipped because they need root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
jobs=${OQ_JOBS:-$(nproc)}
export OQ_JOBS=$jobs
results=$(mktemp /tmp/oq-test-results.XXXXXX)
trap 'rm -f "$results"' EXIT

scripts/build.sh build -DOQ_BUILD_TESTS=ON -DOQ_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure --timeout 600 -j"$jobs" --output-junit "$results"
scripts/check-install.sh build

if [ "${OQ_SKIP_SANITIZE:-0}" != 1 ]; then
  scripts/build.sh build-sanitize -DOQ_SANITIZE=ON -DOQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j"$jobs"
fi

# A skipped test's output ends in GoogleTest's "FILE:LINE: Skipped" and the test's reason on the
# next line; a reason that names root is a test that runs as root only.
read -r for_root other < <(awk '
  /<testcase / { skipped = / status="notrun"/ }
  skipped && /: Skipped$/ { if ((getline reason) > 0 && reason ~ /root/) root++; else other++; skipped = 0 }
  END { print root + 0, other + 0 }' "$results")
if ((for_root)); then
  echo "$for_root tests were skipped because they need root (network namespaces, the firewall, other users);" \
    "to run them too: sudo ctest --test-dir build --output-on-failure"
fi
if ((other)); then
  echo "$other tests were skipped for other reasons: ctest --test-dir build -V names them."
fi
