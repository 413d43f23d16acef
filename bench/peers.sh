#!/usr/bin/env bash
# bkgremoval against the common tools that can do the same job: libvips'
# `vips maplut` with the same tone table, GraphicsMagick's `gm convert
# -level`, ImageMagick's `convert -level` and, where python3-opencv is
# installed, OpenCV's imread / LUT / imwrite.  Run by hand on a quiet
# machine; not part of the tests.
#
# usage: bench/peers.sh
#
# For A4 pages at each DPIS, grey and RGB, written as each of FORMATS: one
# page, then (for BATCH_DPIS) a batch of BATCH pages, each on the cores of
# each CPUSETS entry (taskset lists; "all" for every core).  Every cell is
# the median of RUNS runs (BATCH_RUNS for a batch) of wall time, CPU time
# (user + system) and peak resident memory of the largest process, the
# tools taking turns run by run so that a change of load falls on all of
# them, and each peer's figures are printed as ratios to bkgremoval's in
# the same run: below 1 the peer is faster, lighter or cheaper.  At the end
# the cells come again as one Markdown table, as the README shows it (also
# written to TABLE if set), with the time the whole run took.
#
# Environment (defaults in brackets):
#   DPIS ["300 600"]  BATCH_DPIS ["300"]  BATCH [40]  RUNS [3]  BATCH_RUNS [3]
#   FORMATS ["png jpeg tiff"]  CPUSETS ["0-1 all"]  STRENGTH [50]
#   BACKGROUND [global]  bkgremoval's --background: global is the peers' job
#                 (one tone table for the page), and a page then streams
#                 through in bands; auto also looks for uneven paper first
#   PARALLEL [4]  peer processes at once in a batch (bkgremoval is one
#                 process with its default --jobs)
#   PEERS ["vips gm magick"], BATCH_PEERS ["vips"]  the per-file tools of
#                 one page and of a batch (OpenCV runs in both where it is
#                 installed); the -level tools take 2 to 40 times our time,
#                 which in a batch would hold the whole run up for long
#   TABLE         a file for the Markdown table
#   BUILD_DIR     a build tree whose bin/ holds bkgremoval and the module
#                 (default: build-bench, configured and built in Release)
#   KEEP          set to keep the scratch folder
#
# The same job and the same output settings for everyone: the tone table
# is bkgremoval's for STRENGTH and mid-tone 150 (identity up to 150, a ramp
# to the white point, white above); vips and OpenCV get that table itself,
# the -level tools the nearest stock operation (white from the same white
# point).  On colour pages the peers map every channel through the table
# while bkgremoval moves the channels by the change of their luminance:
# the same memory traffic with less arithmetic for the peers.  PNG at zlib
# level 6, JPEG at quality 90 (the inputs' own), TIFF with deflate.
# bkgremoval writes JPEG files at its fixed quality 92, 4:2:0 with tables
# not optimised as OpenCV does at 90 (vips at 90 keeps full chroma): about
# 5% larger than at 90, and encoded by the same libjpeg in the same time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
dpis=${DPIS:-300 600}
batch_dpis=${BATCH_DPIS:-300}
batch=${BATCH:-40}
runs=${RUNS:-3}
batch_runs=${BATCH_RUNS:-3}
peers=${PEERS:-vips gm magick}
batch_peers=${BATCH_PEERS:-vips}
table_file=${TABLE:-}
started=$(date +%s)
formats=${FORMATS:-png jpeg tiff}
cpusets=${CPUSETS:-0-1 all}
strength=${STRENGTH:-50}
background=${BACKGROUND:-global}
parallel=${PARALLEL:-4}

missing=()
command -v vips >/dev/null || missing+=(libvips-tools)
command -v gm >/dev/null || missing+=(graphicsmagick)
[ -x /usr/bin/convert ] || missing+=(imagemagick)
command -v /usr/bin/time >/dev/null || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]} for the comparison"
  sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
magick=/usr/bin/convert
opencv=
/usr/bin/python3 -c 'import cv2' 2>/dev/null && opencv=1

if [ -z "${BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_BENCH=OFF >/dev/null
  ninja -C "$build" bkgremoval nuv_BkgRemoval >/dev/null
fi
ours=$build/bin/bkgremoval

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nuv-peers-XXXXXX")
if [ -z "${KEEP:-}" ]; then
  trap 'rm -rf "$scratch"' EXIT
else
  echo "scratch folder kept: $scratch"
fi

# The tone table of the engine (its integer ramp), as the 256 x 1 grey
# image vips maps through, and the white point for the -level tools.
midtone=150
white=$((255 - ((255 - midtone) * strength + 50) / 100))
awk -v m="$midtone" -v w="$white" 'BEGIN {
  printf "P2\n256 1\n255\n"
  v = 0; r = 0
  for (i = 0; i < 256; i++) {
    printf "%d\n", v
    if (i < m) v++
    else if (i < w) { r += 255 - m; v += int(r / (w - m)); r %= (w - m) }
  }
}' >"$scratch/table.pgm"
vips copy "$scratch/table.pgm" "$scratch/table.v"
white_percent=$(awk -v w="$white" 'BEGIN { printf "%.4f", w * 100 / 255 }')

cat >"$scratch/opencv.py" <<'PY'
import sys, cv2, numpy as np
table = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE).reshape(256).astype(np.uint8)
out = sys.argv[2]
for path in sys.argv[3:]:
    page = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    name = out + "/" + path.rsplit("/", 1)[-1]
    ext = name.rsplit(".", 1)[-1]
    params = {"png": [cv2.IMWRITE_PNG_COMPRESSION, 6], "jpg": [cv2.IMWRITE_JPEG_QUALITY, 90],
              "tif": [cv2.IMWRITE_TIFF_COMPRESSION, 8]}[ext]
    if not cv2.imwrite(name, cv2.LUT(page, table), params):
        sys.exit("cannot write " + name)
PY

# One A4 page from the colour sample, at `dpi`, grey or RGB, as `format`.
ext_of() { case $1 in png) echo png ;; jpeg) echo jpg ;; tiff) echo tif ;; esac; }
make_page() {
  local dpi=$1 colour=$2 format=$3 out=$4
  local size=$((2480 * dpi / 300))x$((3508 * dpi / 300))
  local space=()
  [ "$colour" = grey ] && space=(-colorspace Gray)
  local settings=()
  case $format in
    png) settings=(-define png:compression-level=6) ;;
    jpeg) settings=(-quality 90) ;;
    tiff) settings=(-compress Zip) ;;
  esac
  "$magick" "$root/samples/book-page-colour.jpg" -resize "$size!" "${space[@]}" \
    -units PixelsPerInch -density "$dpi" -depth 8 "${settings[@]}" "$out"
}

# Each tool's command for input files into folder $out (arguments: format,
# out, files...).  A batch tool gets all files at once.
run_ours() {
  local format=$1 out=$2
  shift 2
  "$ours" -q --strength "$strength" --background "$background" --png-level 6 \
    --tiff-compression deflate --out-dir "$out" "$@"
}
one_vips() {
  local format=$1 out=$2 in=$3 name
  name=$out/$(basename "$in")
  case $format in
    png) vips maplut "$in" "${name}[compression=6]" "$scratch/table.v" ;;
    jpeg) vips maplut "$in" "${name}[Q=90]" "$scratch/table.v" ;;
    tiff) vips maplut "$in" "${name}[compression=deflate]" "$scratch/table.v" ;;
  esac
}
one_gm() {
  local format=$1 out=$2 in=$3 q
  case $format in png) q=(-quality 65) ;; jpeg) q=(-quality 90) ;; tiff) q=(-compress Zip) ;; esac
  gm convert "$in" -level "0,1.0,$white_percent%" "${q[@]}" "$out/$(basename "$in")"
}
one_magick() {
  local format=$1 out=$2 in=$3 q
  case $format in
    png) q=(-define png:compression-level=6) ;; jpeg) q=(-quality 90) ;; tiff) q=(-compress Zip) ;;
  esac
  "$magick" "$in" -level "0%,$white_percent%" "${q[@]}" "$out/$(basename "$in")"
}
run_opencv() {
  local format=$1 out=$2
  shift 2
  /usr/bin/python3 "$scratch/opencv.py" "$scratch/table.pgm" "$out" "$@"
}
export -f one_vips one_gm one_magick
export scratch strength background white_percent magick

# The per-file tools over a batch: PARALLEL processes at once.
fan_out() {
  local tool=$1 format=$2 out=$3
  shift 3
  printf '%s\n' "$@" | xargs -P "$parallel" -I{} bash -c "$tool \"\$0\" \"\$1\" {}" "$format" "$out"
}

# One run: "wall cpu peakKiB" of a command, on the cores `cpus`.
measure_once() {
  local cpus=$1 out=$2
  shift 2
  local pin=()
  [ "$cpus" != all ] && pin=(taskset -c "$cpus")
  rm -rf "$out"
  mkdir -p "$out"
  local figures
  # The tools are shell functions, exported to the bash that time starts.
  figures=$( { /usr/bin/time -f '%e %U %S %M' "${pin[@]}" bash -c '"$@" >/dev/null 2>&1' _ "$@"; } \
    2>&1 | tail -1)
  read -r wall user sys peak <<<"$figures"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" 'BEGIN { printf "%s %.2f %s\n", w, u + s, p }'
}

# The median of each column of "wall cpu peak" lines on standard input.
median_of() {
  awk '{ for (i = 1; i <= 3; i++) v[i, NR] = $i }
    END {
      for (i = 1; i <= 3; i++) {
        n = 0
        for (r = 1; r <= NR; r++) a[++n] = v[i, r]
        for (x = 1; x <= n; x++) for (y = x + 1; y <= n; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
        m = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        printf "%s%s", m, (i < 3 ? " " : "\n")
      }
    }'
}

# Checks that a run wrote `count` files.
check_written() {
  local out=$1 count=$2 who=$3
  local written
  written=$(find "$out" -type f | wc -l)
  if [ "$written" -ne "$count" ]; then
    echo "$who wrote $written of $count files" >&2
    exit 1
  fi
}

row() {
  local label=$1 ours_figures=$2 figures=$3
  awk -v l="$label" -v o="$ours_figures" -v f="$figures" 'BEGIN {
    split(o, a, " "); split(f, b, " ")
    if (l == "bkgremoval")
      printf "    %-22s %8.2f s %8.2f s %8.0f MiB\n", l, b[1], b[2], b[3] / 1024
    else
      printf "    %-22s %8.2f s %8.2f s %8.0f MiB   %5.2fx %5.2fx %5.2fx\n", l, b[1], b[2],
             b[3] / 1024, b[1] / a[1], b[2] / a[2], b[3] / a[3]
  }'
}

# The Markdown row of one case: ours in seconds and MiB, each peer as
# wall / CPU / peak over ours, "—" for a peer left out.
markdown_row() {
  local case=$1 ours_figures=$2
  shift 2
  local cells
  cells=$(awk -v o="$ours_figures" 'BEGIN { split(o, a, " ")
    printf "%.2f s, %.2f s, %.0f MiB", a[1], a[2], a[3] / 1024 }')
  local figures
  for figures in "$@"; do
    if [ "$figures" = - ]; then
      cells="$cells | —"
    else
      cells="$cells | $(awk -v o="$ours_figures" -v f="$figures" 'BEGIN { split(o, a, " ")
        split(f, b, " "); printf "%.2f / %.2f / %.2f", b[1] / a[1], b[2] / a[2], b[3] / a[3] }')"
    fi
  done
  echo "| $case | $cells |" >>"$scratch/table.md"
}

label_of() {
  case $1 in vips) echo "vips maplut" ;; gm) echo "gm convert -level" ;;
    magick) echo "convert -level" ;; opencv) echo "OpenCV (one process)" ;; esac
}

compare() {
  local what=$1 cpus=$2 format=$3 case=$4
  shift 4
  local files=("$@")
  local count=${#files[@]}
  local tools=() tool rounds=$runs
  if [ "$count" -eq 1 ]; then
    for tool in $peers; do tools+=("$tool"); done
  else
    rounds=$batch_runs
    for tool in $batch_peers; do tools+=("$tool"); done
  fi
  [ -n "$opencv" ] && tools+=(opencv)
  echo "  $what, cores: $cpus"
  printf '    %-22s %10s %10s %12s   %s\n' "" "wall" "CPU" "peak" "ratios to ours"
  rm -f "$scratch"/runs-*
  local round
  for ((round = 0; round < rounds; round++)); do
    measure_once "$cpus" "$scratch/out/ours" run_ours "$format" "$scratch/out/ours" "${files[@]}" \
      >>"$scratch/runs-ours"
    check_written "$scratch/out/ours" "$count" bkgremoval
    for tool in "${tools[@]}"; do
      if [ "$tool" = opencv ]; then
        measure_once "$cpus" "$scratch/out/$tool" run_opencv "$format" "$scratch/out/$tool" \
          "${files[@]}" >>"$scratch/runs-$tool"
      elif [ "$count" -eq 1 ]; then
        measure_once "$cpus" "$scratch/out/$tool" "one_$tool" "$format" "$scratch/out/$tool" \
          "${files[0]}" >>"$scratch/runs-$tool"
      else
        measure_once "$cpus" "$scratch/out/$tool" fan_out "one_$tool" "$format" \
          "$scratch/out/$tool" "${files[@]}" >>"$scratch/runs-$tool"
      fi
      check_written "$scratch/out/$tool" "$count" "$tool"
    done
  done
  local o figures label
  o=$(median_of <"$scratch/runs-ours")
  row bkgremoval "$o" "$o"
  declare -A median=()
  for tool in "${tools[@]}"; do
    figures=$(median_of <"$scratch/runs-$tool")
    median[$tool]=$figures
    label=$(label_of "$tool")
    [ "$count" -gt 1 ] && [ "$tool" != opencv ] && label="$label x$parallel"
    row "$label" "$o" "$figures"
  done
  local columns=()
  for tool in vips gm magick opencv; do columns+=("${median[$tool]:--}"); done
  markdown_row "$case" "$o" "${columns[@]}"
}
export -f run_ours run_opencv fan_out
export ours parallel

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "strength $strength, --background $background (white point $white), medians of $runs runs ($batch_runs in a batch);" \
  "peers over ours: below 1 is better for the peer"
{
  echo "| page | run | cores | bkgremoval: wall, CPU, peak | \`vips maplut\` | \`gm convert -level\` | \`convert -level\` | OpenCV |"
  echo "|---|---|---|---|---|---|---|---|"
} >"$scratch/table.md"
cores_label() { if [ "$1" = all ]; then nproc; else echo "$1" | awk -F, '{ n = 0
  for (i = 1; i <= NF; i++) { split($i, r, "-"); n += (r[2] == "" ? 1 : r[2] - r[1] + 1) } print n }'; fi; }
for dpi in $dpis; do
  for colour in grey rgb; do
    for format in $formats; do
      ext=$(ext_of "$format")
      pages=$scratch/pages-$dpi-$colour-$format
      mkdir -p "$pages"
      make_page "$dpi" "$colour" "$format" "$pages/page-001.$ext"
      echo
      echo "A4 $dpi dpi $colour $format ($(du -k "$pages/page-001.$ext" | cut -f1) KiB a page)"
      for cpus in $cpusets; do
        compare "one page" "$cpus" "$format" \
          "$dpi dpi $colour $(echo "$format" | tr a-z A-Z) | 1 page | $(cores_label "$cpus")" \
          "$pages/page-001.$ext"
      done
      if [[ " $batch_dpis " == *" $dpi "* ]]; then
        for ((i = 2; i <= batch; i++)); do
          cp "$pages/page-001.$ext" "$pages/page-$(printf %03d "$i").$ext"
        done
        cat "$pages"/* >/dev/null
        for cpus in $cpusets; do
          compare "$batch pages" "$cpus" "$format" \
            "$dpi dpi $colour $(echo "$format" | tr a-z A-Z) | $batch pages | $(cores_label "$cpus")" \
            "$pages"/*
        done
      fi
    done
  done
done

echo
echo "Each peer: wall / CPU / peak memory over bkgremoval's (below 1 the peer wins); took" \
  "$(( $(date +%s) - started )) s, load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo
cat "$scratch/table.md"
[ -n "$table_file" ] && cp "$scratch/table.md" "$table_file"
exit 0
