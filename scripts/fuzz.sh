#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and the address and undefined-
# behaviour sanitizers (build directory build-fuzz), runs every target at
# once for SECONDS (default 300), then merges the inputs that reached new
# code into the committed corpus (fuzz/corpus/<target>), keeping only those
# that add coverage.  A crash leaves its input under build-fuzz/runs/ and is
# copied into the corpus as regression-<hash>, so that the corpus replay of
# every CTest run fails on it until it is fixed.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
#
# TARGETs (engine, imageio, script, pdf; default all) choose the targets run.
#
# NUV_FUZZ_USUAL_STRIDES=1 in the environment keeps the script fuzzer to
# bitmaps whose rows are packed or padded to 4 bytes, to look past a known
# fault with other paddings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
targets=(engine imageio script pdf)
[ $# -gt 1 ] && targets=("${@:2}")
# Lengths that cover a case of each target with room to mutate.
declare -A max_len=([engine]=4096 [imageio]=65536 [script]=8192 [pdf]=65536)

bash scripts/install-deps.sh
source scripts/sanitizers.sh
# Warnings are the business of the CI builds; a campaign should not stop at one.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUV_WERROR=OFF -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_BENCH=OFF -DNUV_BUILD_FUZZ=ON \
  -DNUV_LIBFUZZER=ON -DNUV_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# libFuzzer checks for leaks after every input that allocated; the process
# runs inputs back to back, so this is where a leak of one call shows.
export ASAN_OPTIONS="$ASAN_OPTIONS:abort_on_error=0"
# One strip worker besides the caller is enough to take the parallel paths,
# and keeps the targets from crowding each other.
export OMP_NUM_THREADS=2

run_target() {
  local target=$1 run=build-fuzz/runs/$1
  rm -rf "$run"
  mkdir -p "$run/new" "$run/crashes"
  # Fork mode goes on after a crash, so that one known fault does not end
  # the search for others.
  build-fuzz/bin/fuzz_"$target" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
    -max_len="${max_len[$target]}" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$run/crashes/" "$run/new" "fuzz/corpus/$target" >"$run/fuzz.log" 2>&1 || true
}

# What a crash says first: the broken property or the sanitizer's summary.
# The replay writes its own copy of the input; it goes beside the run, not
# into the folder the script was started from.
crash_signature() {
  local replays
  replays="$(dirname "$2")/../replays"
  mkdir -p "$replays"
  { "$1" -runs=1 -artifact_prefix="$replays/" "$2" 2>&1 || true; } |
    grep -m1 -E 'property broken|SUMMARY' | sed -E 's/0x[0-9a-f]+//g; s/==[0-9]+==//g' || true
}

for target in "${targets[@]}"; do run_target "$target" & done
wait

status=0
for target in "${targets[@]}"; do
  run=build-fuzz/runs/$target program=build-fuzz/bin/fuzz_$target corpus=fuzz/corpus/$target
  executed=$(grep -oE 'stat::number_of_executed_units: *[0-9]+|#[0-9]+: cov: [0-9]+' "$run/fuzz.log" |
    tail -1 | grep -oE '[0-9]+' | head -1 || echo 0)
  # One regression input per distinct failure.
  declare -A seen=()
  crashes=0
  for crash in "$run"/crashes/crash-*; do
    [ -e "$crash" ] || continue
    crashes=$((crashes + 1))
    signature=$(crash_signature "$program" "$crash")
    [ -n "${seen[$signature]:-}" ] && continue
    seen[$signature]=1
    cp "$crash" "$corpus/regression-$(sha1sum "$crash" | cut -c1-16)"
    echo "$target: $signature"
  done
  unset seen
  # The corpus minimised afresh: the named seeds and regression inputs,
  # then of all other inputs, old and new, those that add coverage.
  merged=$run/merged
  mkdir -p "$merged"
  find "$corpus" -maxdepth 1 -type f \( -name 'seed-*' -o -name 'crafted-*' -o -name 'regression-*' \) \
    -exec cp {} "$merged/" \;
  "$program" -merge=1 -max_len="${max_len[$target]}" "$merged" "$corpus" "$run/new" \
    >"$run/merge.log" 2>&1 || true
  find "$corpus" -maxdepth 1 -type f -delete
  cp "$merged"/* "$corpus/"
  echo "$target: $executed inputs run, $crashes crashes, corpus $(ls "$corpus" | wc -l) files," \
    "$(cat "$corpus"/* | wc -c) bytes"
  if [ "$executed" -eq 0 ]; then
    status=1
    echo "$target did not run:"
    tail -3 "$run/fuzz.log"
  fi
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
