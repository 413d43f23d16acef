#!/usr/bin/env bash
# A scanned PDF (300 dpi colour JPEG pages of A4, as scanners write them)
# whitened end to end by bkgremoval, against the round trip that people
# make without it: the page images taken out with `pdfimages -j`, whitened
# as files with bkgremoval, and put into a new PDF with img2pdf.  Prints
# the wall times, their ratio, the sizes, and what each way kept of the
# document's metadata and text layer.
#
# usage: bench/pdf-vs-roundtrip.sh [PAGES] [STRENGTH]    (default 100 pages, strength 50)
#
# Environment:
#   BUILD_DIR  a build tree to use (default: build-bench, configured and built
#              in Release here); its bin/ must hold bkgremoval and the module
#   RUNS       timed runs of each way, the best one counts (default 2)
#   KEEP       set to keep the scratch folder with the documents
#
# Both ways whiten the same pixels with the same strength and store JPEG.
# The round trip's whitened pages are JPEG at bkgremoval's quality 92;
# bkgremoval on a PDF stores each image again at the quality its own
# tables show (85 here) with its chroma sampling.  The input carries a
# title and a text line under every page's image (as OCR leaves one), which
# the round trip cannot keep.
set -euo pipefail

pages=${1:-100}
strength=${2:-50}
runs=${RUNS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

for tool in convert img2pdf pdfimages qpdf gs; do
  command -v "$tool" >/dev/null 2>&1 || bash "$root/scripts/install-deps.sh"
done

source "$root/bench/batch-common.sh"
batch_setup pdf-bench

export -f make_page

# Ten different pages, repeated: a hundred distinct ones would only make the
# set-up longer.
distinct=$((pages < 10 ? pages : 10))
echo "Making $pages pages of A4 at 300 dpi (2480x3508 colour JPEG, quality 85) in $scratch"
seq 1 "$distinct" | xargs -P "$(nproc)" -I{} bash -c 'make_page {} "$0/pages/distinct-{}.jpg" jpeg' "$scratch"
for ((i = 1; i <= pages; i++)); do
  ln -s "distinct-$(((i - 1) % distinct + 1)).jpg" "$scratch/pages/page-$(printf %03d "$i").jpg"
done
img2pdf --title "A scanned book" --author "A library" "$scratch"/pages/page-*.jpg \
  -o "$scratch/images.pdf"
# A text line under each page's image, as some OCR tools leave their layer:
# Ghostscript writes it, qpdf puts it under every page.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$scratch/text.pdf" \
  -c "<< /PageSize [595 842] >> setpagedevice /Helvetica findfont 12 scalefont setfont" \
  -c "72 72 moveto (scanned text layer) show showpage"
qpdf "$scratch/images.pdf" --underlay "$scratch/text.pdf" --repeat=1 -- "$scratch/scan.pdf"
rm -f "$scratch/images.pdf" "$scratch/text.pdf"

roundtrip() {
  mkdir -p "$scratch/rt/images" "$scratch/rt/whitened"
  pdfimages -j "$scratch/scan.pdf" "$scratch/rt/images/p"
  "$whitener" -q --strength "$strength" "$scratch/rt/images" --out-dir "$scratch/rt/whitened"
  img2pdf "$scratch"/rt/whitened/*.jpg -o "$scratch/rt/clean.pdf"
}
export -f roundtrip
export scratch whitener strength

cat "$scratch/scan.pdf" >/dev/null
ours=$(best_time "$scratch/ours" "$whitener" -q --strength "$strength" "$scratch/scan.pdf" \
  -o "$scratch/ours/clean.pdf")
theirs=$(best_time "$scratch/rt" bash -c roundtrip)
# The module's OpenMP team spins between pages by default, on the cores the
# decoding and encoding threads would use; both ways again with it waiting
# passively.
ours_passive=$(OMP_WAIT_POLICY=passive best_time "$scratch/ours" "$whitener" -q \
  --strength "$strength" "$scratch/scan.pdf" -o "$scratch/ours/clean.pdf")
theirs_passive=$(OMP_WAIT_POLICY=passive best_time "$scratch/rt" bash -c roundtrip)

kept() {
  local pdf=$1 title text
  title=$(pdfinfo "$pdf" | sed -n 's/^Title: *//p')
  text=$(pdftotext -f 1 -l 1 "$pdf" - | tr -d '\f\n')
  echo "title \"${title:-none}\", text layer \"${text:-none}\""
}
size() { du -m --apparent-size "$1" | cut -f1; }

echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-46s %8s  %5s MB  %s\n' "input" "" "$(size "$scratch/scan.pdf")" "$(kept "$scratch/scan.pdf")"
printf '%-46s %8s s  %5s MB  %s\n' "bkgremoval scan.pdf -o clean.pdf" "$ours" \
  "$(size "$scratch/ours/clean.pdf")" "$(kept "$scratch/ours/clean.pdf")"
printf '%-46s %8s s  %5s MB  %s\n' "pdfimages -j, bkgremoval, img2pdf" "$theirs" \
  "$(size "$scratch/rt/clean.pdf")" "$(kept "$scratch/rt/clean.pdf")"
printf '%-46s %8s s\n' "bkgremoval, OMP_WAIT_POLICY=passive" "$ours_passive"
printf '%-46s %8s s\n' "the round trip, OMP_WAIT_POLICY=passive" "$theirs_passive"
awk -v a="$theirs" -v b="$ours" -v c="$theirs_passive" -v d="$ours_passive" -v n="$pages" 'BEGIN {
  printf "\n%d pages: whitening the PDF itself takes %.2fx the round trip'"'"'s time (%.2fx with passive OpenMP waits)\n", n, b / a, d / c
}'
