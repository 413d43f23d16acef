#!/usr/bin/env bash
# check-python-folder.sh BUILD_DIR CONFIG
#
# Installs the Python component with the prefix /usr and with another one,
# each into a scratch DESTDIR, and checks that the package lands where that
# prefix's python3 looks (lib/python3/dist-packages under /usr, as Debian
# has it, lib/python3.N/dist-packages elsewhere) whatever prefix the build
# was configured for.
set -euo pipefail

build_dir=$1 config=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-pyfolder.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for case in "/usr lib/python3/dist-packages" "/opt/nuv-scratch lib/python$version/dist-packages"; do
  read -r prefix folder <<<"$case"
  root=$work/root${prefix//\//_}
  DESTDIR=$root cmake --install "$build_dir" --config "$config" --component Python \
    --prefix "$prefix" >/dev/null
  package=$root$prefix/$folder/nuv_bkgremoval
  [ -f "$package/__init__.py" ] ||
    fail "prefix $prefix: no package in $folder; installed: $(cd "$root" && find . -name __init__.py)"
  ls "$package"/_native*.so >/dev/null 2>&1 || fail "prefix $prefix: no extension in $package"
done
echo "ok: /usr -> lib/python3/dist-packages, elsewhere -> lib/python$version/dist-packages"
