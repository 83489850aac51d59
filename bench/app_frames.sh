#!/usr/bin/env bash
# The application's first frame, frame times and resident memory, headless through the toolkit
# (see bench/app_frames_bench.cpp for what each figure measures), with the goals beside them.
#
#   bench/app_frames.sh [BUILD_DIR] [FRAMES] [THEME...]
#
# BUILD_DIR defaults to build/default (configured with tests and benchmarks); the themes (stored
# names) default to the default theme and a light material one, whose shadows reach past boxes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
frames=${2:-600}
shift $(($# < 2 ? $# : 2))
themes=("$@")
[ ${#themes[@]} -gt 0 ] || themes=(lumitrove lavenderCloud)
cmake --build "$build" -j4 --target app_frames_bench >/dev/null
for theme in "${themes[@]}"; do
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench/app_frames_bench" "$frames" "$theme"
done
