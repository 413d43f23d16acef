#!/usr/bin/env bash
# check-debian-package.sh BUILD_DIR CONFIG BUILD_BIN_DIR SAMPLES_DIR
#
# Makes the Debian package with cpack, installs it on this machine with
# apt-get, whitens a sample page with the installed bkgremoval and with the
# installed Python package (the bytes must be those of the build tree's
# program) and purges the package again,
# checking that none of its files stay behind.  Needs root; skipped (77)
# otherwise, and where this machine already has the package or any of its
# files, which the test must not replace or remove.
#
# The whole run holds a lock of its own, so that two runs never meet, and
# also the file NUV_APT_LOCK names, if set, so that other users of apt-get
# that take that lock never meet it either.
set -euo pipefail

build_dir=$1 config=$2 build_bin=$3 samples=$4
package=nuv-bkgremoval

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-deb dpkg-query cpack flock; do
  command -v "$tool" >/dev/null || skip "no $tool on this machine"
done

exec 8>>/run/lock/nuv_BkgRemoval-package-test.lock
flock 8
if [ -n "${NUV_APT_LOCK:-}" ]; then
  exec 9>>"$NUV_APT_LOCK"
  flock 9
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-deb.XXXXXX")
# apt-get reads a local package as its own unprivileged user.
chmod 755 "$work"
installed_here=false
cleanup() {
  if $installed_here; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB -C "$config" --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/"$package"_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no $package package"
deb=${debs[0]}

# What the package says of itself: the dependencies come from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 liblua5.1-0 libgomp1; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
if [ -d "$build_dir/python/nuv_bkgremoval" ]; then
  [[ $(dpkg-deb -f "$deb" Recommends) == *python3-numpy* ]] ||
    fail "Recommends lacks python3-numpy, which the Python package imports"
fi
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
for wanted in bin/bkgremoval bin/imageengine bin/bkgremoval-preview \
  include/nuv_BkgRemoval/ImageBkgRemoval.h 'libnuv_BkgRemoval\.so\.1$' \
  'nuv_BkgRemoval/libnuv_hoststandins\.so\.1$' cmake/nuv_BkgRemoval/nuv_BkgRemovalConfig.cmake \
  'bash-completion/completions/bkgremoval$' $([ -d "$build_dir/man" ] && echo 'man1/bkgremoval\.1$') \
  $([ -d "$build_dir/python/nuv_bkgremoval" ] && echo 'python3/dist-packages/nuv_bkgremoval/__init__\.py$'); do
  printf '%s\n' "${files[@]}" | grep -q -- "$wanted" || fail "the package has no $wanted"
done

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed$"; then
  skip "$package is already installed on this machine; not replacing it"
fi
for file in "${files[@]}"; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || skip "$file already exists on this machine; not replacing it"
done

export DEBIAN_FRONTEND=noninteractive
installed_here=true
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" ||
  fail "$package is not installed after apt-get install"

page=$samples/book-scan-gutter-grey.jpg
env -i PATH=/usr/bin:/bin HOME="$work" bkgremoval -q --jobs 1 "$page" -o "$work/installed.png" ||
  fail "the installed bkgremoval exited $?"
[ "$(command -v bkgremoval)" = /usr/bin/bkgremoval ] || fail "bkgremoval is not /usr/bin/bkgremoval"
"$build_bin/bkgremoval" -q --jobs 1 "$page" -o "$work/built.png"
cmp -s "$work/installed.png" "$work/built.png" ||
  fail "the installed bkgremoval wrote other bytes than the build tree's"
if [ -d "$build_dir/python/nuv_bkgremoval" ]; then
  # As root imports it, leaving compiled copies beside its modules, which
  # the removal must take too.
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" /usr/bin/python3 -c '
import sys, nuv_bkgremoval
nuv_bkgremoval.whiten_file(sys.argv[1], sys.argv[2], jobs=1)' "$page" "$work/python.png") ||
    fail "the installed Python package failed"
  cmp -s "$work/python.png" "$work/built.png" ||
    fail "the installed Python package wrote other bytes than the build tree's bkgremoval"
fi

apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
installed_here=false
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed$"; then
  fail "$package is still installed after apt-get purge"
fi
for file in "${files[@]}"; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file stayed behind after apt-get purge"
done
while read -r folder; do
  [ ! -e "$folder" ] || fail "the package's own folder $folder stayed behind after apt-get purge"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; s|/$||; /nuv_\(BkgRemoval\|bkgremoval\)$/p')

echo "Debian package $(basename "$deb"): built, installed, used and removed: ok"
