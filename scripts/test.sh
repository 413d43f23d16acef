#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: as built
# normally (build/); in Release (build-release/), as the benchmarks and the
# package are built, where the tests of the installed pieces run again in
# the /usr layout and the Debian package is installed and removed, and the
# benchmark makes one quick smoke run; built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer with leak detection
# (build-asan/); then the tests of the threaded code under ThreadSanitizer
# (build-tsan/).  Every run happens whatever an earlier one found; the status
# is that of all of them.  A test that hangs fails after 5 minutes instead of
# holding up the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
status=0

# The fuzz targets build as programs that replay their committed corpora.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_WERROR=ON \
  -DNUV_BUILD_FUZZ=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -LE '^package$' || status=1

# Warnings are errors in Release too, where the optimiser sees more.  The
# package test holds its own lock and skips where it is not root.  The
# benchmark's smoke run measures nothing; it runs beside the sanitizer
# builds and is waited for at the end.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DNUV_BUILD_TESTS=ON -DNUV_BUILD_BENCH=ON -DNUV_BUILD_FUZZ=ON \
  -DNUV_BENCH_OPENCV=OFF >/dev/null
bench_pid=
if cmake --build build-release -j "$jobs"; then
  ctest --test-dir build-release --output-on-failure -j "$jobs" --timeout 600 \
    -L '^(installed|package)$' -E '^consumer_add_subdirectory$' || status=1
  build-release/bin/nuv_bench --rounds 1 --command-rounds 1 >build-release/bench-smoke.log 2>&1 &
  bench_pid=$!
else
  status=1
fi

# Under the sanitizers.  Benchmarks say nothing there, and some tests are
# left out: those of the installed pieces (label installed: the consumers
# build outside programs without the sanitizers, which cannot link against
# the sanitized library) and the package, and engine_exported_symbols, which
# checks the symbol table of a normal build, to which the sanitizers add
# their own entries.  Tests of our own that cannot run sanitized carry the
# label no_sanitizer.
source scripts/sanitizers.sh
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUV_WERROR=ON -DNUV_SANITIZE=address,undefined -DNUV_BUILD_BENCH=OFF \
  -DNUV_BUILD_FUZZ=ON >/dev/null
if cmake --build build-asan -j "$jobs"; then
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 \
    -LE '^(no_sanitizer|installed|package)$' -E '^engine_exported_symbols$' || status=1
else
  status=1
fi

# Under ThreadSanitizer, the code that runs on several threads: the plug-in's
# parallel strip loop, the messaging it calls under its status lock, the
# preview server's connections, the stand-ins (the events and the pixel
# cache are shared between threads), the PDF layer's decoding and encoding
# workers, the image layer's codec threads (TIFF strips and PNG bands coded
# several at once), the command's batches (pages whitened side by side on
# lanes of their own), and the stress runs (see scripts/sanitizers.sh for how OpenMP is
# made visible).
# Only those tests run, so a target elsewhere that cannot be built this way
# does not stop the rest.
if [ -n "$nuv_archer" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUV_WERROR=ON -DNUV_SANITIZE=thread -DNUV_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" -- -k 0 >build-tsan/build.log 2>&1 ||
    echo "build-tsan: some targets did not build, see build-tsan/build.log"
  (nuv_thread_sanitizer_environment &&
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -R '^((standins|plugin|messaging|stress|preview|pdf)\.|command\.StreamedPages\.|e2e\.(CodecThreads|(Codecs/)?WriteSettings|(Kinds/)?DirectTiff|MixedBatch|Pipeline|(Jobs/)?CtrlC|(Formats/)?WriterThroughARing|ReaderIntoARing)\.)') ||
    status=1
else
  echo "ThreadSanitizer run skipped: no libarcher.so (libomp-dev)"
fi

if [ -n "$bench_pid" ] && ! wait "$bench_pid"; then
  echo "The benchmark's smoke run failed; the end of build-release/bench-smoke.log:"
  tail -n 20 build-release/bench-smoke.log
  status=1
fi

exit $status
