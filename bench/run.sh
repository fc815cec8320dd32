#!/usr/bin/env bash
# Builds the project (release flags, build-bench/) and runs the SBT benchmark.
#   bench/run.sh [--dir DIR] [--mb N] [--repeat N] [--quick]
# DIR must be on the filesystem to measure (default $TMPDIR or /tmp); it needs about three
# times N MiB free (N defaults to 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
cmake -S . -B build-bench -DKYX_TEST_LAYOUT=ON -DKYX_FAULT_INJECTION=OFF -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$jobs" --target kyx_sbtbench
build-bench/bench/kyx_sbtbench "$@"
