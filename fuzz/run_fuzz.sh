#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes for SECONDS with WORKERS
# parallel processes (libFuzzer's fork mode when WORKERS > 1).
# Usage: fuzz/run_fuzz.sh SECONDS [WORKERS]
# Environment: BUILD_DIR (default build-fuzz, under the repository root);
# FUZZ_TARGET (default decode_fuzzer); BANDJPEG_SIMD=sse41 or scalar caps the
# decoder's choice of inverse DCT and emitters, so that code this
# machine would not pick gets fuzzed too.
# Crashes, leaks and time-outs land in $BUILD_DIR/fuzz-artifacts/ and make
# the script exit non-zero; new inputs go to $BUILD_DIR/fuzz-corpus/.
set -euo pipefail
seconds=${1:?usage: run_fuzz.sh SECONDS [WORKERS]}
workers=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
case "$build" in /*) ;; *) build=$root/$build ;; esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DBANDJPEG_FUZZ=ON -DBANDJPEG_TESTS=OFF \
  -DBANDJPEG_TOOLS=OFF >/dev/null
target=${FUZZ_TARGET:-decode_fuzzer}
cmake --build "$build" --target "$target" -j"$(nproc)" >/dev/null

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"
stamp=$build/fuzz-run.stamp
touch "$stamp" # artifacts newer than this are this run's
# Made again when make_seeds.sh has changed since.
if [ ! -d "$seeds" ] || [ "$root/fuzz/make_seeds.sh" -nt "$seeds" ]; then
  rm -rf "$seeds"
  "$root/fuzz/make_seeds.sh" "$seeds"
fi
inputs=("$corpus" "$seeds")
[ -d "$root/tests/data/fuzz" ] && inputs+=("$root/tests/data/fuzz")
# The photographs below 64 KiB bring real Exif blocks and camera tables
# (linked, not copied; larger ones would only slow every execution down).
photos=$build/fuzz-photos
if [ -d "$root/../shared/corpus" ] && [ ! -d "$photos" ]; then
  mkdir -p "$photos"
  find "$root/../shared/corpus" -type f \( -name '*.jpg' -o -name '*.jpeg' \) -size -64k -print0 |
    while IFS= read -r -d '' file; do ln -s "$file" "$photos/$(echo "$file" | md5sum | cut -c1-16).jpg"; done
fi
[ -d "$photos" ] && inputs+=("$photos")

options=(-dict="$root/fuzz/jpeg.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
  -max_len=65536 -artifact_prefix="$artifacts/" -print_final_stats=1)
[ "$workers" -gt 1 ] && options+=(-fork="$workers")
status=0
"$build/fuzz/$target" "${options[@]}" "${inputs[@]}" || status=$?
# Fork mode can record a crash of a worker (or of a seed) and still exit 0.
found=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
  -newer "$stamp" | sort)
if [ -n "$found" ]; then
  echo "fuzzing found failing inputs (replay: $build/fuzz/$target FILE):"
  echo "$found"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
