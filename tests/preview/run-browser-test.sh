#!/usr/bin/env bash
# Runs the browser test of the preview: installs playwright-core from the
# lock file when node_modules does not hold that version (no browser is
# downloaded: the system's Chromium is used), then runs node's test runner.
# Exit status 77 (skipped) when the sample pages are missing.
set -euo pipefail
cd "$(dirname "$0")"

for sample in book-page-colour.jpg book-scan-gutter-grey.jpg; do
  if [ ! -f "$PREVIEW_SAMPLES_DIR/$sample" ]; then
    echo "skipped: the sample page $PREVIEW_SAMPLES_DIR/$sample is missing"
    exit 77
  fi
done

wanted=$(node -p "require('./package-lock.json').packages['node_modules/playwright-core'].version")
have=$(node -p "try { require('./node_modules/playwright-core/package.json').version } catch (e) { '' }")
if [ "$wanted" != "$have" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-timeout=100000 preview.test.mjs
