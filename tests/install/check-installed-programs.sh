#!/usr/bin/env bash
# check-installed-programs.sh LAYOUT BUILD_DIR CONFIG BUILD_BIN_DIR SAMPLES_DIR
#
# Installs the build in one of three layouts into a scratch folder and runs
# the installed programs there, with nothing from the build tree in reach:
#   usr-destdir    prefix /usr under a DESTDIR, every component
#   custom-prefix  a prefix of its own, every component
#   runtime-only   the Runtime component alone (no unversioned library
#                  names, no headers)
# bkgremoval and imageengine must whiten a sample page to the very bytes the
# build tree's programs write, and bkgremoval-preview must start.  The
# stand-ins' Win32-style names must stay out of the library folder itself.
set -euo pipefail

layout=$1 build_dir=$2 config=$3 build_bin=$4 samples=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-install-$layout.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL ($layout): $*" >&2
  exit 1
}

install_component() {
  cmake --install "$build_dir" --config "$config" --component "$1" "${@:2}" >/dev/null
}

case $layout in
  usr-destdir)
    for component in Runtime Development Python; do
      DESTDIR=$work/root install_component $component --prefix /usr
    done
    root=$work/root/usr
    ;;
  custom-prefix)
    for component in Runtime Development Python; do
      install_component $component --prefix "$work/opt/nuv"
    done
    root=$work/opt/nuv
    ;;
  runtime-only)
    install_component Runtime --prefix "$work/runtime"
    root=$work/runtime
    ;;
  *) fail "unknown layout" ;;
esac

# The library folder is wherever the build put the module (lib, or
# lib/<multiarch> for a /usr build).
mapfile -t modules < <(find "$root" -name 'libnuv_BkgRemoval.so.1' -type l -o \
  -name 'libnuv_BkgRemoval.so.1' -type f)
[ ${#modules[@]} -eq 1 ] || fail "expected one libnuv_BkgRemoval.so.1, found: ${modules[*]:-none}"
libdir=$(dirname "${modules[0]}")
private=$libdir/nuv_BkgRemoval
[ -e "$private/libnuv_hoststandins.so.1" ] || fail "no stand-ins in $private"

# Nothing a system's other programs search exports the stand-ins' names.
for library in "$libdir"/*.so*; do
  if nm -D --defined-only "$library" | grep -qwE 'Sleep|CloseHandle|SetEvent|GlobalAlloc|_getpid'; then
    fail "$library exports Win32-style names into $libdir"
  fi
done

# Installed files never point back into the build tree.
for elf in "$root"/bin/* "$libdir"/libnuv_BkgRemoval.so.1 "$private"/libnuv_hoststandins.so.1; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in
    *:/*) fail "$elf has an absolute RUNPATH: $runpath" ;;
  esac
done

include=$root/include/nuv_BkgRemoval
if [ "$layout" = runtime-only ]; then
  [ ! -e "$libdir/libnuv_BkgRemoval.so" ] || fail "the unversioned link belongs to Development"
  [ ! -e "$root/include" ] || fail "headers belong to Development"
else
  [ -e "$libdir/libnuv_BkgRemoval.so" ] || fail "no unversioned link to link against"
  [ -f "$include/ImageBkgRemoval.h" ] || fail "no public header"
  [ -f "$include/host/Win32Kernel.h" ] || fail "no stand-in headers for plug-in authors"
  [ ! -e "$include/Win32Kernel.h" ] || fail "Win32Kernel.h beside the public header"
fi

# The programs run with a clean environment: no library path, no build tree.
run() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }

page=$samples/page-uneven-light-grey.png
run "$root/bin/bkgremoval" -q --jobs 1 "$page" -o "$work/installed.png" ||
  fail "installed bkgremoval exited $?"
"$build_bin/bkgremoval" -q --jobs 1 "$page" -o "$work/built.png"
cmp -s "$work/installed.png" "$work/built.png" ||
  fail "installed bkgremoval wrote other bytes than the build tree's"

cat >"$work/whiten.lua" <<'EOF'
local bitmap = assert(LBitmap.read(arg[1]))
local level = GetBkgLevel(bitmap)
assert(type(level) == "number", "GetBkgLevel gave no level")
local result = assert(BackgroundRemoval(bitmap, level))
assert(result:save(arg[2]))
print(level)
EOF
installed_level=$(run "$root/bin/imageengine" "$work/whiten.lua" "$page" "$work/engine-installed.png" 2>/dev/null) ||
  fail "installed imageengine exited $?"
built_level=$("$build_bin/imageengine" "$work/whiten.lua" "$page" "$work/engine-built.png" 2>/dev/null)
[ "$installed_level" = "$built_level" ] ||
  fail "installed imageengine proposed '$installed_level', the build tree's '$built_level'"
cmp -s "$work/engine-installed.png" "$work/engine-built.png" ||
  fail "installed imageengine wrote other bytes than the build tree's"

# The Python package, where it was installed: it whitens with the
# installed module, as the installed command does.
mapfile -t extensions < <(find "$root" -name '_native.*.so')
if [ "$layout" = runtime-only ]; then
  [ ${#extensions[@]} -eq 0 ] || fail "the Python package belongs to its own component"
elif [ -x /usr/bin/python3 ] && [ -f "$build_dir/python/nuv_bkgremoval/__init__.py" ]; then
  [ ${#extensions[@]} -eq 1 ] || fail "expected one Python extension, found: ${extensions[*]:-none}"
  package_parent=$(dirname "$(dirname "${extensions[0]}")")
  # Python finds it there without being told: under /usr in its own search
  # path, under another prefix in the folders it keeps for that prefix.
  if [ "$layout" = usr-destdir ]; then
    /usr/bin/python3 -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' \
      "${package_parent#"$work/root"}" ||
      fail "the Python package went to ${package_parent#"$work/root"}, outside Python's search path"
  else
    /usr/bin/python3 -c 'import site, sys; sys.exit(sys.argv[2] not in site.getsitepackages([sys.argv[1]]))' \
      "$root" "$package_parent" ||
      fail "the Python package went to $package_parent, none of Python's module folders for $root"
  fi
  used=$(run env PYTHONPATH="$package_parent" /usr/bin/python3 -c '
import sys, nuv_bkgremoval
nuv_bkgremoval.whiten_file(sys.argv[1], sys.argv[2], jobs=1)
print(nuv_bkgremoval._native.module_path())' "$page" "$work/python.png") ||
    fail "the installed Python package failed"
  case $used in
    "$root"/*) ;;
    *) fail "the installed Python package used the module $used" ;;
  esac
  cmp -s "$work/python.png" "$work/built.png" ||
    fail "the installed Python package wrote other bytes than bkgremoval"
fi

run "$root/bin/bkgremoval-preview" --version >/dev/null || fail "installed bkgremoval-preview exited $?"

# And they really use the installed module: without it they say so.
mv "${modules[0]}" "$work/moved-away.so"
status=0
message=$(run "$root/bin/bkgremoval" -q "$page" -o "$work/none.png" 2>&1) || status=$?
[ $status -eq 3 ] && [[ $message == *"cannot load the module"* ]] ||
  fail "without its module bkgremoval exited $status: $message"

echo "installed programs ($layout): ok"
