#!/usr/bin/env bash
# Builds the benchmark in Release, in its own build tree, and runs it on a
# synthetic A4 600 dpi page.  Arguments go to the program:
#   --rounds N          rounds of the engine and script-face tables (9)
#   --command-rounds N  rounds of the bkgremoval tables (3)
#   --strength N        the engine tables' strength (1..100) instead of the
#                       one proposed for the page
#   --skip-engine, --skip-local, --skip-script, --skip-command
# NUV_BENCH_OPENCV=ON in the environment adds OpenCV's cv::LUT as a peer
# (needs libopencv-core-dev).  Figures vary with what else the machine is
# doing; run it on a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The same tree as scripts/test.sh's Release build; only the benchmark is built.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNUV_BUILD_BENCH=ON -DNUV_BENCH_OPENCV="${NUV_BENCH_OPENCV:-OFF}" >/dev/null
cmake --build build-release --target nuv_bench
exec build-release/bin/nuv_bench "$@"
