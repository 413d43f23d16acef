#!/usr/bin/env bash
# A batch of scanned A4 pages whitened by bkgremoval against ImageMagick's
# mogrify doing the comparable job on the same pages, both writing PNG with
# the same zlib settings.  Prints the wall times and their ratio.
#
# usage: bench/batch-vs-mogrify.sh [PAGES] [STRENGTH]    (default 20 pages, strength 50)
#
# Environment:
#   BUILD_DIR  a build tree to use (default: build-bench, configured and built
#              in Release here); its bin/ must hold bkgremoval and the module
#   RUNS       timed runs of each tool, the best one counts (default 2)
#   KEEP       set to keep the scratch folder with the pages and the results
#
# The comparable job.  bkgremoval maps each tone through a table that is the
# identity up to the mid-tone 150, climbs to white at the white point
# W = 255 - round(105 x strength / 100) and is white above it.  mogrify's
# `-level 0%,W%` is the nearest stock operation: a per-pixel tone map that
# is white from the same white point up (it also stretches the tones below,
# which costs the same).  Both get the same grey 8-bit pages and write grey
# 8-bit PNG at zlib level 6; since whitened pages are mostly white,
# bkgremoval writes them as unfiltered rows with run-length deflate, and
# mogrify is told to do the same (compression-strategy 3, filter 0), so the
# encoders do the same work.  mogrify at its own defaults is shown as well.
# bkgremoval flushes every output to disk before it replaces the target;
# mogrify does not.
set -euo pipefail

pages=${1:-20}
strength=${2:-50}
runs=${RUNS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

if ! command -v mogrify >/dev/null 2>&1; then
  echo "Installing imagemagick for the comparison"
  sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
fi

source "$root/bench/batch-common.sh"
batch_setup batch-bench

export -f make_page

echo "Making $pages pages of A4 at 300 dpi (2480x3508 grey) in $scratch/pages"
seq 1 "$pages" | xargs -P "$(nproc)" -I{} bash -c 'make_page {} "$0/pages/page-$(printf %03d {}).png"' "$scratch"

white=$((255 - (105 * strength + 50) / 100))
white_percent=$(awk -v w="$white" 'BEGIN { printf "%.4f", w * 100 / 255 }')

# The page cache holds the pages for every tool alike.
cat "$scratch"/pages/*.png >/dev/null

echo "Strength $strength: white point $white ($white_percent%), PNG zlib level 6"
ours=$(best_time "$scratch/ours" "$whitener" -q --strength "$strength" --png-level 6 \
  "$scratch/pages" --out-dir "$scratch/ours")
ours_single=$(best_time "$scratch/ours-single" "$whitener" -q --jobs 1 --strength "$strength" \
  --png-level 6 "$scratch/pages" --out-dir "$scratch/ours-single")
theirs=$(best_time "$scratch/mogrify" mogrify -path "$scratch/mogrify" -level "0%,$white_percent%" \
  -define png:compression-level=6 -define png:compression-strategy=3 \
  -define png:compression-filter=0 -define png:color-type=0 -define png:bit-depth=8 \
  "$scratch"/pages/*.png)
theirs_default=$(best_time "$scratch/mogrify-default" mogrify -path "$scratch/mogrify-default" \
  -level "0%,$white_percent%" "$scratch"/pages/*.png)

for folder in ours ours-single mogrify mogrify-default; do
  count=$(find "$scratch/$folder" -name '*.png' | wc -l)
  if [ "$count" -ne "$pages" ]; then
    echo "$folder: $count of $pages pages written" >&2
    exit 1
  fi
done

size() { du -sm "$1" | cut -f1; }
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-44s %8s s  %5s MB\n' "bkgremoval (pipelined, default --jobs)" "$ours" "$(size "$scratch/ours")"
printf '%-44s %8s s  %5s MB\n' "bkgremoval --jobs 1" "$ours_single" "$(size "$scratch/ours-single")"
printf '%-44s %8s s  %5s MB\n' "mogrify -level, same zlib settings" "$theirs" "$(size "$scratch/mogrify")"
printf '%-44s %8s s  %5s MB\n' "mogrify -level, its default PNG settings" "$theirs_default" \
  "$(size "$scratch/mogrify-default")"
awk -v a="$theirs" -v b="$ours" -v c="$ours_single" -v d="$theirs_default" -v n="$pages" 'BEGIN {
  printf "\n%d pages: bkgremoval is %.1fx as fast as mogrify (%.1fx one page at a time; %.1fx against mogrify'"'"'s defaults)\n", n, a / b, a / c, d / b
}'
