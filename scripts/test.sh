#!/usr/bin/env bash
# Builds everything in the test layout and runs every test, in a build directory of its own
# (whatever a plain build in build/ left in its cache never reaches it).
#   scripts/test.sh            regular build in build-test/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dir=build-test; extra=()
case "${1:-}" in
  "") ;;
  --sanitize)
    dir=build-asan; extra=(-DKYX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 1 ;;
esac
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$dir" -DKYX_TEST_LAYOUT=ON -DKYX_FAULT_INJECTION=ON -DBUILD_TESTING=ON "${extra[@]}" >/dev/null
# Every staged test runs here: one that would be skipped fails the run.
if ctest --test-dir "$dir" -N | grep -F '(configure with -DKYX_TEST_LAYOUT=ON)' >&2; then
  echo "scripts/test.sh: $dir is not in the test layout: the tests above would be skipped" >&2
  exit 1
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 --no-tests=error
