#!/usr/bin/env bash
# The quality benchmark: builds the driver, renders and degrades pages of
# known text, whitens them in every mode and prints one table per page
# class.  Run by hand; takes a few minutes (tesseract).  Arguments go to
# quality.py (--classes a,b  --methods local,auto,...  --no-ocr  --no-samples
# --out DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
need=()
for p in ghostscript tesseract-ocr tesseract-ocr-eng python3-numpy python3-pil; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --target nuv_whiten_page nuv_whiten_alternative
exec /usr/bin/python3 bench/quality/quality.py --driver build-release/bin/nuv_whiten_page \
  --alternative build-release/bin/nuv_whiten_alternative "$@"
