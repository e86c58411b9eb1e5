#!/usr/bin/env bash
# Instructions executed per pixel on ARM: bandjpeg against libjpeg-turbo,
# each with its SIMD (NEON) and without, under qemu-user with QEMU's
# instruction-counting plugin (tests/plugin/insn.c of the QEMU source, built
# against this machine's qemu-user). Speed on ARM cannot be timed under an
# emulator; the count of guest instructions is exact and repeatable.
#
#   bench/count_instructions.sh [FILE...]
#
# Four counts per file and target, each one decode:
#   bandjpeg NEON      bandjpeg_count FILE (BANDJPEG_SIMD=neon)
#   bandjpeg scalar    the same, BANDJPEG_SIMD=scalar
#   libjpeg-turbo NEON bandjpeg_count --libjpeg FILE: the target's
#                      libjpeg62-turbo through the libjpeg API (fast integer
#                      IDCT, no fancy upsampling, JCS_EXT_BGR, one iMCU row
#                      per jpeg_read_scanlines); on armhf with
#                      JSIMD_FORCENEON=1, as libjpeg-turbo looks for "neon"
#                      in /proc/cpuinfo, which under qemu-user is the host's
#   libjpeg-turbo C    the same with JSIMD_FORCENONE=1
# and three ratios: bandjpeg NEON / libjpeg-turbo NEON, bandjpeg scalar /
# libjpeg-turbo C, bandjpeg NEON / bandjpeg scalar; then per target their
# medians, the median over the photographs in 4:2:0, 4:2:2 and 4:4:4, and
# the largest. The script checks that libjpeg-turbo's SIMD is in use (its
# NEON count differs from its C count) and prints its default count beside
# the forced one on armhf.
#
# One decode's count is that of a process decoding twice less that of one
# decoding once, so the process's start, the file's read and its exit drop
# out. Without files it counts 16 photographs of the corpus (../shared/corpus)
# spanning the samplings and qualities, and four files it makes from one of
# them with libjpeg-turbo's cjpeg (libjpeg-turbo-progs): grey q90, 4:4:0 q90,
# 4:2:0 q98 and 4:4:4 q98.
#
# Needs the cross builds build-arm (.ci/arm.sh armhf) and build-arm64
# (.ci/arm.sh arm64) with bench/bandjpeg_count; the counts come from the
# build type of those builds (the project's default, RelWithDebInfo: -O2 -g),
# which the script prints. Environment:
#   TARGETS       the targets counted (default "armhf arm64"); a target is
#                 one entry of target_settings below
#   ARMHF_BUILD, ARM64_BUILD  the build folders
#   COUNT_JOBS    emulators run at once (default 4)
#   PLUGIN_DIR    where the plugin is built once (default
#                 ~/.cache/bandjpeg-qemu-plugin), from `apt-get source qemu`
#                 of the qemu-user installed; that needs a deb-src line for
#                 Debian's archive, gcc, pkg-config and libglib2.0-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
targets="${TARGETS:-armhf arm64}"
jobs="${COUNT_JOBS:-4}"
plugin_dir="${PLUGIN_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bandjpeg-qemu-plugin}"
corpus=../shared/corpus

# target_settings TARGET: sets build (the build folder), emulator, sysroot,
# cpu (a qemu -cpu value, or empty for the emulator's default), levels (the
# bandjpeg levels counted: "scalar neon", or "scalar" for a core without
# NEON) and peer_simd_env (what turns libjpeg-turbo's NEON on, if anything).
# A further target is one more entry here.
target_settings() {
  case "$1" in
    armhf)
      build="${ARMHF_BUILD-build-arm}" emulator=qemu-arm sysroot=/usr/arm-linux-gnueabihf cpu=""
      levels="scalar neon" peer_simd_env="JSIMD_FORCENEON=1"
      ;;
    arm64)
      build="${ARM64_BUILD-build-arm64}" emulator=qemu-aarch64 sysroot=/usr/aarch64-linux-gnu cpu=""
      levels="scalar neon" peer_simd_env=""
      ;;
    *)
      echo "unknown target $1 (known: armhf arm64)" >&2
      exit 2
      ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generated=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=()
  for name in tests/11-tests.jpg tests/33-type_error.jpg tests/36-memory_error.jpg tests/35-empty.jpg \
      exif-org/kodak-dc240.jpg exif-org/ricoh-rdc5300.jpg orientation/landscape_2.jpg xmp/no_exif.jpg \
      tests/22-canon_tags.jpg Reconyx_HC500_Hyperfire.jpg exif-org/fujifilm-dx10.jpg exif-org/sony-cybershot.jpg \
      orientation/portrait_1.jpg invalid/image00971.jpg invalid/image01088.jpg tests/28-hex_value.jpg; do
    [ -f "$corpus/$name" ] && files+=("$corpus/$name") || echo "not in the corpus, left out: $name" >&2
  done
  source_photo="$corpus/tests/36-memory_error.jpg"
  if command -v djpeg >/dev/null && command -v cjpeg >/dev/null && [ -f "$source_photo" ]; then
    djpeg -ppm "$source_photo" >"$work/source.ppm"
    cjpeg -grayscale -quality 90 "$work/source.ppm" >"$work/grey-q90.jpg"
    cjpeg -sample 1x2 -quality 90 "$work/source.ppm" >"$work/440-q90.jpg"
    cjpeg -sample 2x2 -quality 98 "$work/source.ppm" >"$work/420-q98.jpg"
    cjpeg -sample 1x1 -quality 98 "$work/source.ppm" >"$work/444-q98.jpg"
    generated=("$work/grey-q90.jpg" "$work/440-q90.jpg" "$work/420-q98.jpg" "$work/444-q98.jpg")
    files+=("${generated[@]}")
  else
    echo "djpeg/cjpeg (libjpeg-turbo-progs) or $source_photo missing: no generated files" >&2
  fi
fi
[ ${#files[@]} -gt 0 ] || { echo "no files to count" >&2; exit 1; }

# ---- the plugin ----
qemu_version=$(dpkg-query -W -f='${source:Version}' qemu-user 2>/dev/null) || {
  echo "qemu-user is not installed (apt-get install qemu-user)" >&2
  exit 1
}
plugin="$plugin_dir/libinsn-$qemu_version.so"
if [ ! -f "$plugin" ]; then
  for tool in gcc pkg-config; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
  done
  pkg-config --exists glib-2.0 || { echo "glib's headers are missing (apt-get install libglib2.0-dev)" >&2; exit 1; }
  mkdir -p "$plugin_dir"
  source_dir=$(find "$plugin_dir" -maxdepth 1 -type d -name 'qemu-*' | head -1)
  if [ -z "$source_dir" ]; then
    echo "== fetching the source of qemu $qemu_version into $plugin_dir"
    if ! (cd "$plugin_dir" && apt-get source -qq "qemu=$qemu_version" >/dev/null 2>&1); then
      echo "apt-get source qemu=$qemu_version failed: apt needs a deb-src line for Debian's archive" >&2
      echo "(a 'Types: deb-src' entry beside /etc/apt/sources.list.d/debian.sources, then apt-get update)" >&2
      exit 1
    fi
    source_dir=$(find "$plugin_dir" -maxdepth 1 -type d -name 'qemu-*' | head -1)
  fi
  insn_source="$source_dir/tests/plugin/insn.c"
  [ -f "$insn_source" ] || insn_source="$source_dir/contrib/plugins/insn.c"
  # shellcheck disable=SC2046
  gcc -O2 -shared -fPIC -I"$source_dir/include/qemu" $(pkg-config --cflags glib-2.0) "$insn_source" \
    -o "$plugin" $(pkg-config --libs glib-2.0)
fi

# ---- counting ----
# One task: TARGET KIND INDEX REPEATS, KIND one of bj-scalar, bj-neon, lj-c,
# lj-neon, lj-default; its count goes to $work/TARGET.KIND.INDEX.REPEATS and
# the program's output (width, height, sampling) beside it.
run_task() {
  local target=$1 kind=$2 index=$3 repeats=$4
  local build emulator sysroot cpu levels peer_simd_env
  target_settings "$target"
  local file=${files[$index]} out="$work/$target.$kind.$index.$repeats"
  local environment=() arguments=()
  # shellcheck disable=SC2206 # peer_simd_env is a list of assignments, split on purpose
  case "$kind" in
    bj-*) environment=("BANDJPEG_SIMD=${kind#bj-}") ;;
    lj-c) environment=(JSIMD_FORCENONE=1) arguments=(--libjpeg) ;;
    lj-neon) environment=($peer_simd_env) arguments=(--libjpeg) ;;
    lj-default) arguments=(--libjpeg) ;;
  esac
  local cpu_option=()
  [ -z "$cpu" ] || cpu_option=(-cpu "$cpu")
  env -u JSIMD_FORCENONE -u JSIMD_FORCENEON -u BANDJPEG_SIMD "${environment[@]}" \
    "$emulator" "${cpu_option[@]}" -L "$sysroot" -plugin "$plugin,inline=on" -d plugin -D "$out.log" \
    "$build/bench/bandjpeg_count" "${arguments[@]}" "$file" "$repeats" >"$out.facts"
  awk '/^insns:/ {print $2}' "$out.log" >"$out"
}

tasks="$work/tasks"
: >"$tasks"
for target in $targets; do
  target_settings "$target"
  [ -n "$build" ] || continue
  program="$build/bench/bandjpeg_count"
  [ -x "$program" ] || { echo "$program is missing: build with .ci/arm.sh $target first" >&2; exit 1; }
  cpu_option=()
  [ -z "$cpu" ] || cpu_option=(-cpu "$cpu")
  for level in $levels; do
    got=$(BANDJPEG_SIMD=$level "$emulator" "${cpu_option[@]}" -L "$sysroot" "$program" --level)
    [ "$got" = "$level" ] || { echo "$target: BANDJPEG_SIMD=$level runs the kernels at '$got'" >&2; exit 1; }
  done
  for index in "${!files[@]}"; do
    for kind in bj-scalar lj-c; do echo "$target $kind $index 1" "$target $kind $index 2"; done
    if [[ " $levels " == *" neon "* ]]; then
      for kind in bj-neon lj-neon; do echo "$target $kind $index 1" "$target $kind $index 2"; done
    fi
  done | tr ' ' '\n' | paste -d' ' - - - - >>"$tasks"
  [ -z "$peer_simd_env" ] || echo "$target lj-default 0 1" >>"$tasks"
done
export -f run_task target_settings
export work plugin ARMHF_BUILD ARM64_BUILD
files_list=$(printf '%s\n' "${files[@]}")
export files_list
# xargs runs each task in a fresh bash, which gets the file list through the environment.
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 bash -c 'mapfile -t files <<<"$files_list"; run_task "$@"' _ <"$tasks"

# ---- the tables ----
per_pixel() {  # TARGET KIND INDEX PIXELS -> instructions per pixel of one decode
  awk -v once="$(cat "$work/$1.$2.$3.1")" -v twice="$(cat "$work/$1.$2.$3.2")" -v p="$4" \
    'BEGIN {printf "%.2f", (twice - once) / p}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
median() { sort -n | awk '{v[NR] = $1} END {if (NR) printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
largest() { sort -n | tail -1; }

for target in $targets; do
  target_settings "$target"
  [ -n "$build" ] || continue
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  flags=$(sed -n "s/^CMAKE_CXX_FLAGS_${build_type^^}:[A-Z]*=//p" "$build/CMakeCache.txt")
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
  echo "== $target: $build, build type ${build_type:-none} ($flags), $(basename "$compiler")" \
    "$("$compiler" -dumpfullversion 2>/dev/null), libjpeg-turbo" \
    "$(dpkg-query -W -f='${Version}' "libjpeg62-turbo:$target" 2>/dev/null || echo '?')"
  if [ -n "$peer_simd_env" ]; then
    forced=$(cat "$work/$target.lj-neon.0.1") default=$(cat "$work/$target.lj-default.0.1")
    echo "libjpeg-turbo, one decode of $(basename "${files[0]}") with its start: $default by default," \
      "$forced with $peer_simd_env"
  fi
  printf '%-28s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n' file sample pixels bj-neon lj-neon bj-scal lj-c \
    neon/lj scal/lj-c neon/scal
  declare -a all_lj=() all_c=() all_ns=() main_lj=() main_c=() main_ns=()
  for index in "${!files[@]}"; do
    read -r width height sampling <"$work/$target.bj-scalar.$index.1.facts"
    pixels=$((width * height))
    bj_scalar=$(per_pixel "$target" bj-scalar "$index" "$pixels")
    lj_c=$(per_pixel "$target" lj-c "$index" "$pixels")
    [ "$(cat "$work/$target.lj-c.$index.2")" -gt 0 ] || { echo "no count for ${files[$index]}" >&2; exit 1; }
    bj_neon=- lj_neon=- to_lj=- to_scalar=-
    to_c=$(ratio "$bj_scalar" "$lj_c")
    if [[ " $levels " == *" neon "* ]]; then
      bj_neon=$(per_pixel "$target" bj-neon "$index" "$pixels")
      lj_neon=$(per_pixel "$target" lj-neon "$index" "$pixels")
      if [ "$(cat "$work/$target.lj-neon.$index.2")" = "$(cat "$work/$target.lj-c.$index.2")" ]; then
        echo "$target: libjpeg-turbo's NEON count equals its C count: its SIMD is not in use" >&2
        exit 1
      fi
      to_lj=$(ratio "$bj_neon" "$lj_neon")
      to_scalar=$(ratio "$bj_neon" "$bj_scalar")
      all_lj+=("$to_lj") all_ns+=("$to_scalar")
    fi
    all_c+=("$to_c")
    is_generated=no
    for g in "${generated[@]}"; do [ "$g" != "${files[$index]}" ] || is_generated=yes; done
    name=$(basename "${files[$index]}")
    if [ $is_generated = yes ]; then
      name="made:$name"
    elif [[ "$sampling" =~ ^4:(2:0|2:2|4:4)$ ]]; then
      main_c+=("$to_c")
      [ "$to_lj" = - ] || main_lj+=("$to_lj") main_ns+=("$to_scalar")
    fi
    printf '%-28s %-6s %9d %9s %9s %9s %9s %9s %9s %9s\n' "$name" "$sampling" "$pixels" "$bj_neon" "$lj_neon" \
      "$bj_scalar" "$lj_c" "$to_lj" "$to_c" "$to_scalar"
  done
  summary() {  # LABEL FUNCTION: one line of the three ratios' figures
    local lj c ns
    lj=$(printf '%s\n' "${all_lj[@]}" | awk NF | $2)
    c=$(printf '%s\n' "${all_c[@]}" | awk NF | $2)
    ns=$(printf '%s\n' "${all_ns[@]}" | awk NF | $2)
    printf '%-28s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n' "$1" "" "" "" "" "" "" "${lj:--}" "${c:--}" "${ns:--}"
  }
  summary median median
  summary largest largest
  all_lj=("${main_lj[@]}") all_c=("${main_c[@]}") all_ns=("${main_ns[@]}")
  summary "median 4:2:0/4:2:2/4:4:4" median
  unset all_lj all_c all_ns main_lj main_c main_ns
done
