#!/usr/bin/env bash
# The application's first frame, frame times and resident memory, headless through the toolkit
# (see bench/app_frames_bench.cpp for what each figure measures), with the goals beside them.
#
#   bench/app_frames.sh [BUILD_DIR] [FRAMES]
#
# BUILD_DIR defaults to build/default (configured with tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
frames=${2:-600}
cmake --build "$build" -j4 --target app_frames_bench >/dev/null
"$build/bench/app_frames_bench" "$frames"
