#!/usr/bin/env bash
# The main job: installs what is missing, builds the whitening command and
# the module, and whitens the bundled sample pages into out/whitened/; then
# makes a small scanned PDF from a sample page (img2pdf, with a title and a
# text line under the image as OCR leaves one) and whitens it as a PDF.
# Extra arguments go to bkgremoval, e.g. --strength 40 or --format png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_WERROR=ON >/dev/null
# The command loads the module at run time, so it is built by name too.
cmake --build build -j "$jobs" --target bkgremoval imageengine nuv_BkgRemoval

mkdir -p out/whitened out/sample-pdf
build/bin/bkgremoval "$@" samples --out-dir out/whitened

# The sample PDF: two pages of the colour book page, as a scanner's PDF
# holds them, with a text layer Ghostscript writes and qpdf lays under them.
pdf=out/sample-pdf
img2pdf --title "Sample scan" --imgsize 300dpi samples/book-page-colour.jpg \
  samples/book-scan-gutter-grey.jpg -o "$pdf/images.pdf"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$pdf/text.pdf" \
  -c "<< /PageSize [469 729] >> setpagedevice /Helvetica findfont 10 scalefont setfont" \
  -c "40 40 moveto (sample text layer) show showpage"
qpdf "$pdf/images.pdf" --underlay "$pdf/text.pdf" --repeat=1 -- "$pdf/book-scan.pdf"
rm -f "$pdf/images.pdf" "$pdf/text.pdf"
build/bin/bkgremoval "$@" "$pdf/book-scan.pdf" --out-dir out/whitened
echo "Whitened pages are in $(pwd)/out/whitened/ (book-scan.pdf from $(pwd)/$pdf/book-scan.pdf)"
