#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: as built
# normally (build/), and built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection (build-asan/); then the
# tests of the threaded code under ThreadSanitizer (build-tsan/).  Every run
# happens whatever an earlier one found; the status is that of all of them.
# A test that hangs fails after 5 minutes instead of holding up the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
status=0

# The fuzz targets build as programs that replay their committed corpora.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_WERROR=ON \
  -DNUV_BUILD_FUZZ=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 || status=1

# Under the sanitizers.  Benchmarks say nothing there, and two tests are
# left out: consumer_find_package builds an outside program without the
# sanitizers against the sanitized library, which cannot link, and
# engine_exported_symbols checks the symbol table of a normal build, to
# which the sanitizers add their own entries.  Tests of our own that cannot
# run sanitized carry the label no_sanitizer.
source scripts/sanitizers.sh
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUV_WERROR=ON -DNUV_SANITIZE=address,undefined -DNUV_BUILD_BENCH=OFF \
  -DNUV_BUILD_FUZZ=ON >/dev/null
if cmake --build build-asan -j "$jobs"; then
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE no_sanitizer \
    -E '^(consumer_find_package|engine_exported_symbols)$' || status=1
else
  status=1
fi

# Under ThreadSanitizer, the code that runs on several threads: the plug-in's
# parallel strip loop, the messaging it calls under its status lock, and the
# stress runs (see scripts/sanitizers.sh for how OpenMP is made visible).
# Only those tests run, so a target elsewhere that cannot be built this way
# does not stop the rest.
if [ -n "$nuv_archer" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUV_WERROR=ON -DNUV_SANITIZE=thread -DNUV_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" -- -k 0 >build-tsan/build.log 2>&1 ||
    echo "build-tsan: some targets did not build, see build-tsan/build.log"
  (nuv_thread_sanitizer_environment &&
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -R '^(plugin|messaging|stress)\.') ||
    status=1
else
  echo "ThreadSanitizer run skipped: no libarcher.so (libomp-dev)"
fi

exit $status
