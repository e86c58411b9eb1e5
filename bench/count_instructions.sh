#!/usr/bin/env bash
# Instructions executed per pixel on ARM, scalar kernels against NEON, under
# qemu-user with QEMU's instruction-counting plugin (tests/plugin/insn.c of
# the QEMU source, built against this machine's qemu-user). Speed on ARM
# cannot be timed under an emulator; the count of guest instructions is exact.
#
#   bench/count_instructions.sh [FILE...]
#
# Needs the cross builds build-arm (.ci/arm.sh armhf) and build-arm64
# (.ci/arm.sh arm64), each with bench/bandjpeg_count; override the folders
# with ARMHF_BUILD and ARM64_BUILD, or leave one out with ARMHF_BUILD= or
# ARM64_BUILD=. Without files it counts three 4:2:0 photographs of the corpus
# and one 4:2:2 and one 4:4:4 photograph.
#
# One decode's count is that of a process decoding twice less that of one
# decoding once, so the process's start, the file's read and its exit drop
# out. The plugin is built once into PLUGIN_DIR (default
# ~/.cache/bandjpeg-qemu-plugin) from `apt-get source qemu` of the version of
# qemu-user installed; that needs a deb-src line for Debian's archive, gcc,
# pkg-config and libglib2.0-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
armhf_build="${ARMHF_BUILD-build-arm}"
arm64_build="${ARM64_BUILD-build-arm64}"
plugin_dir="${PLUGIN_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bandjpeg-qemu-plugin}"
corpus=../shared/corpus
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("$corpus/tests/11-tests.jpg" "$corpus/tests/33-type_error.jpg" "$corpus/tests/36-memory_error.jpg"
    "$corpus/tests/22-canon_tags.jpg" "$corpus/orientation/portrait_1.jpg")
fi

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
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# count EMULATOR SYSROOT PROGRAM LEVEL FILE REPEATS -> instructions
count() {
  BANDJPEG_SIMD=$4 "$1" -L "$2" -plugin "$plugin,inline=on" -d plugin -D "$log" "$3" "$5" "$6" >/dev/null
  awk '/^insns:/ {print $2}' "$log"
}

printf '%-8s %-26s %11s %10s %10s %7s\n' target file pixels scalar/px neon/px ratio
for target in armhf arm64; do
  if [ "$target" = armhf ]; then
    build=$armhf_build emulator=qemu-arm sysroot=/usr/arm-linux-gnueabihf
  else
    build=$arm64_build emulator=qemu-aarch64 sysroot=/usr/aarch64-linux-gnu
  fi
  [ -n "$build" ] || continue
  program="$build/bench/bandjpeg_count"
  [ -x "$program" ] || { echo "$program is missing: build with .ci/arm.sh $target first" >&2; exit 1; }
  level=$("$emulator" -L "$sysroot" "$program" --level)
  [ "$level" = neon ] || { echo "$target: the kernels run at '$level' here, not neon" >&2; exit 1; }
  ratios=()
  for file in "${files[@]}"; do
    read -r width height < <("$emulator" -L "$sysroot" "$program" "$file" 1)
    pixels=$((width * height))
    declare -A per_pixel=()
    for simd in scalar neon; do
      once=$(count "$emulator" "$sysroot" "$program" "$simd" "$file" 1)
      twice=$(count "$emulator" "$sysroot" "$program" "$simd" "$file" 2)
      per_pixel[$simd]=$(awk -v d=$((twice - once)) -v p="$pixels" 'BEGIN {printf "%.2f", d / p}')
    done
    ratio=$(awk -v n="${per_pixel[neon]}" -v s="${per_pixel[scalar]}" 'BEGIN {printf "%.3f", n / s}')
    ratios+=("$ratio")
    printf '%-8s %-26s %11d %10s %10s %7s\n' "$target" "$(basename "$file")" "$pixels" \
      "${per_pixel[scalar]}" "${per_pixel[neon]}" "$ratio"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}')
  printf '%-8s %-26s %11s %10s %10s %7s\n' "$target" median "" "" "" "$median"
done
