#!/usr/bin/env bash
# Replays fuzzing inputs through the fuzz target built with clang's
# source-based coverage and prints line, function, branch and region
# coverage of the library's own sources (interface/, headers/, scan/,
# output/, exif/), the platform stand-in separately.
# Usage: fuzz/coverage.sh [INPUT...]   (files or directories)
# Without inputs: build-fuzz/fuzz-corpus (if there), fresh seeds from
# fuzz/make_seeds.sh and tests/data/fuzz/.
# Every input runs three times: with the code paths this machine picks
# (AVX2 where it has it), capped at SSE4.1 and capped at the scalar code
# (BANDJPEG_SIMD); the report counts all three.
# Environment: BUILD_DIR (default build-fuzzcov), LLVM_VERSION (default 14).
# Annotated sources: $BUILD_DIR/coverage/annotated.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzzcov}
case "$build" in /*) ;; *) build=$root/$build ;; esac
llvm=${LLVM_VERSION:-14}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DBANDJPEG_FUZZ=ON -DBANDJPEG_TESTS=OFF \
  -DBANDJPEG_TOOLS=OFF >/dev/null
cmake --build "$build" --target decode_replay -j"$(nproc)" >/dev/null

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  rm -rf "$build/fuzz-seeds"
  "$root/fuzz/make_seeds.sh" "$build/fuzz-seeds"
  inputs=("$build/fuzz-seeds")
  [ -d "$root/build-fuzz/fuzz-corpus" ] && inputs+=("$root/build-fuzz/fuzz-corpus")
  [ -d "$root/tests/data/fuzz" ] && inputs+=("$root/tests/data/fuzz")
fi

out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
echo "inputs: ${inputs[*]}"
for simd in best sse41 scalar; do
  level=$simd
  [ "$level" != best ] || level=
  BANDJPEG_SIMD=$level LLVM_PROFILE_FILE="$out/decode_replay_$simd.profraw" "$build/fuzz/decode_replay" \
    "${inputs[@]}" | sed "s/^/$simd: /"
done
profdata() { "llvm-profdata-$llvm" merge -o "$out/$1.profdata" "${@:2}"; }
profdata simd "$out/decode_replay_best.profraw"
profdata all "$out"/decode_replay_*.profraw

library=("$root/interface" "$root/headers" "$root/scan" "$root/output" "$root/exif")
objects=("$build/fuzz/decode_replay")
report() { "llvm-cov-$llvm" report "$@" 2>/dev/null; }
echo
echo "== Library, all three code paths (this machine's choice, SSE4.1, scalar)"
report "${objects[@]}" -instr-profile="$out/all.profdata" "${library[@]}"
echo
echo "== Library, only the code paths this machine picks (what the fuzzer itself runs)"
report "$build/fuzz/decode_replay" -instr-profile="$out/simd.profdata" "${library[@]}" | tail -1
echo
echo "== Platform stand-in (driven only as the library calls it)"
report "$build/fuzz/decode_replay" -instr-profile="$out/simd.profdata" "$root/platform" | tail -1
"llvm-cov-$llvm" show "${objects[@]}" -instr-profile="$out/all.profdata" -show-branches=count \
  -show-instantiations=false "${library[@]}" >"$out/annotated.txt" 2>/dev/null
echo
echo "annotated sources (execution counts per line, branches): $out/annotated.txt"
echo "lines never run: grep -E '^ +[0-9]+\\| +0\\|' $out/annotated.txt"
