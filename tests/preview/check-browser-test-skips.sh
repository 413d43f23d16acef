#!/usr/bin/env bash
# The browser test skips (status 77, with the reason) where node or Chromium
# is missing, instead of failing with "command not found".
set -uo pipefail
here=${BASH_SOURCE[0]%/*}
bash=$(command -v bash)
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
status=0

expect_skip() {
  local reason=$1
  shift
  local output code
  output=$(env "$@" "$bash" "$here/run-browser-test.sh" 2>&1)
  code=$?
  if [ "$code" -ne 77 ] || [[ $output != *"skipped: $reason"* ]]; then
    echo "with $*: status $code, wanted 77 and \"skipped: $reason\"; output:"
    echo "$output"
    status=1
  fi
}

expect_skip "node is missing" PATH="$empty"
expect_skip "Chromium is missing: CHROMIUM=$empty/chromium" CHROMIUM="$empty/chromium"
exit $status
