#!/usr/bin/env bash
# The main job: installs what is missing, builds the whitening command and
# the module, and whitens the bundled sample pages into out/whitened/.
# Extra arguments go to bkgremoval, e.g. --strength 40 or --format png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_WERROR=ON >/dev/null
# The command loads the module at run time, so it is built by name too.
cmake --build build -j "$jobs" --target bkgremoval imageengine nuv_BkgRemoval

mkdir -p out/whitened
build/bin/bkgremoval "$@" samples --out-dir out/whitened
echo "Whitened pages are in $(pwd)/out/whitened/"
