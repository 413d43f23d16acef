#!/usr/bin/env bash
# check-python-folder-follows-prefix.sh SOURCE_DIR
#
# Configures a scratch tree with one prefix and then again with /usr, and
# checks that the Python package's install folder follows the prefix each
# time (lib/python3.N/dist-packages elsewhere, lib/python3/dist-packages
# under /usr, where Debian's python3 looks) instead of keeping the choice of
# the first configure.
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-pyfolder.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

folder_for() {
  cmake -S "$source_dir" -B "$work/build" -DCMAKE_INSTALL_PREFIX="$1" -DNUV_BUILD_TESTS=OFF \
    -DNUV_BUILD_BENCH=OFF -DNUV_BUILD_FUZZ=OFF -DNUV_BUILD_PYTHON=ON >"$work/configure.log" 2>&1 ||
    { tail -n 20 "$work/configure.log" >&2; fail "configure with prefix $1 failed"; }
  grep -o 'CMAKE_INSTALL_PREFIX}/lib/python[^/]*/dist-packages/nuv_bkgremoval' \
    "$work/build/python/cmake_install.cmake" | head -n 1
}

first=$(folder_for /opt/nuv-scratch)
case $first in
*/lib/python3.*/dist-packages/nuv_bkgremoval) ;;
*) fail "prefix /opt/nuv-scratch installs the package into '$first'" ;;
esac
second=$(folder_for /usr)
[ "$second" = 'CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages/nuv_bkgremoval' ] ||
  fail "configured again with prefix /usr, the package goes into '$second'"
echo "ok: $first, then $second"
