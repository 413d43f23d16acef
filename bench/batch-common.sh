# Sourced by the batch benchmarks, with root (the source tree) and build
# (the build tree) set.
#
# batch_setup NAME: builds bkgremoval in Release into $build unless
# BUILD_DIR names a tree that has it, sets whitener, and makes the scratch
# folder $scratch (removed at exit unless KEEP is set) with pages/ in it.
batch_setup() {
  if [ ! -x "$build/bin/bkgremoval" ] || [ -z "${BUILD_DIR:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_BENCH=OFF >/dev/null
    ninja -C "$build" bkgremoval nuv_BkgRemoval >/dev/null
  fi
  whitener=$build/bin/bkgremoval
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/nuv-$1-XXXXXX")
  if [ -z "${KEEP:-}" ]; then
    trap 'rm -rf "$scratch"' EXIT
  else
    echo "scratch folder kept: $scratch"
  fi
  mkdir -p "$scratch/pages"
}

# best_time OUT COMMAND...: the best wall time in seconds of $runs runs of
# COMMAND, with the folder OUT removed and made empty before each run.
best_time() {
  local out=$1 best=
  shift
  for ((run = 0; run < runs; run++)); do
    rm -rf "$out"
    mkdir -p "$out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

# make_page SEED OUT [FORMAT] writes a synthetic 300 dpi scan of an A4 page
# to OUT through ImageMagick, as grey PNG (the default) or, with FORMAT
# jpeg, as a colour JPEG at quality 85 with 4:2:0 chroma, as scanners store
# them in PDFs.
# One page: paper that darkens towards the foot, print noise, and lines of
# serif text at 10.5 pt, as a 300 dpi scan of an A4 page shows them.
make_page() {
  local seed=$1 out=$2 format=${3:-png} font=()
  if convert -list font 2>/dev/null | grep -q 'Font: DejaVu-Serif$'; then
    font=(-font DejaVu-Serif)
  fi
  local lines=()
  mapfile -t lines < <(awk -v seed="$seed" 'BEGIN {
    srand(seed)
    n = split("the of and to in is was for that with as on by at from this which be are it " \
              "an or had not but have been their were has its one all they more can would " \
              "other into than some these only time also may two after first such new most " \
              "any over between under during same through many part well each where while " \
              "those both three against because without however within since people world " \
              "state years system work public number general power water order case point " \
              "group small found given high", words, " ")
    y = 330
    while (y < 3250) {
      if (rand() < 0.1) { y += 70; continue }
      line = ""
      while (length(line) < 62) line = line words[1 + int(rand() * n)] " "
      print y; print line
      y += 62
    }
  }')
  local encoding=(-colorspace Gray -depth 8 -define png:color-type=0 -define png:bit-depth=8)
  if [ "$format" = jpeg ]; then
    # Paper with a warm tint, as a colour scan shows it.
    encoding=(-colorspace sRGB -type TrueColor -fill '#e8d4b0' -colorize 30% -quality 85 -sampling-factor 2x2)
  fi
  local draw=()
  for ((i = 0; i < ${#lines[@]}; i += 2)); do
    draw+=(-annotate "+240+${lines[i]}" "${lines[i + 1]}")
  done
  convert -seed "$seed" -size 2480x3508 'gradient:gray(93%)-gray(80%)' \
    -units PixelsPerInch -density 300 "${font[@]}" -pointsize 10.5 -fill 'gray(12%)' \
    "${draw[@]}" -attenuate 0.5 +noise Gaussian -blur 0x0.6 "${encoding[@]}" "$out"
}
