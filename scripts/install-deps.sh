#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  g++ clang libclang-rt-dev cmake ninja-build pkg-config make
  libomp-dev
  liblua5.1-0-dev lua5.1
  liblog4cplus-dev
  libboost-date-time-dev
  libgtest-dev
  libleptonica-dev libpng-dev libjpeg-dev libtiff-dev libwebp-dev libexif-dev libdeflate-dev
  libimage-exiftool-perl libtiff-tools
  libhwy-dev
  libcpp-httplib-dev chromium
  dpkg-dev file help2man
  imagemagick
  libqpdf-dev qpdf poppler-utils img2pdf ghostscript
  python3-dev python3-numpy pybind11-dev python3-pytest python3-pil
  ocrmypdf tesseract-ocr tesseract-ocr-eng fonts-dejavu-core python3-distributed
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
