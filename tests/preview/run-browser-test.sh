#!/usr/bin/env bash
# Runs the browser test of the preview through node's test runner, with the
# system's Chromium driven by playwright-core.  playwright-core comes from
# the lock file beside this script and is installed into the build folder
# (PREVIEW_PACKAGES_DIR) when what is there was not installed from that lock
# file; no browser is downloaded, and nothing is written beside this script.
# Exit status 77 (skipped) when node, npm, Chromium or a sample page is
# missing.  Up to the checks, only shell builtins are used, so that a PATH
# without node is told as such.
set -euo pipefail
here=${BASH_SOURCE[0]%/*}

skip() {
  echo "skipped: $*"
  exit 77
}

command -v node >/dev/null || skip "node is missing (Debian package nodejs)"
command -v npm >/dev/null || skip "npm is missing (Debian package npm)"
# CHROMIUM names the browser to use; otherwise it is looked up on the PATH.
if [ -n "${CHROMIUM:-}" ]; then
  [ -x "$CHROMIUM" ] || skip "Chromium is missing: CHROMIUM=$CHROMIUM is not a program"
else
  CHROMIUM=$(command -v chromium) || skip "Chromium is missing (Debian package chromium)"
fi
for sample in book-page-colour.jpg book-scan-gutter-grey.jpg page-uneven-light-grey.png \
  newspaper-photo.png; do
  [ -f "$PREVIEW_SAMPLES_DIR/$sample" ] ||
    skip "the sample page $PREVIEW_SAMPLES_DIR/$sample is missing"
done

packages=${PREVIEW_PACKAGES_DIR:?is set by CTest}
installed_from=$packages/installed-from-package-lock.json
if ! cmp -s "$here/package-lock.json" "$installed_from"; then
  mkdir -p "$packages"
  rm -f "$installed_from"
  cp "$here/package.json" "$here/package-lock.json" "$packages/"
  (cd "$packages" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$installed_from"
fi
export CHROMIUM PREVIEW_PACKAGES_DIR=$packages
exec node --test --test-timeout=100000 "$here/preview.test.mjs"
