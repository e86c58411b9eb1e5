#!/usr/bin/env bash
# CI: about three minutes of fuzzing from the seeds on one corpus: 100 s of
# decode_fuzzer, then 80 s of decode_fuzzer_bits32 (the entropy decoder's
# 32-bit bit buffer, the form of 32-bit targets). Every execution also
# decodes at every SIMD level this machine runs and compares them. A crash,
# leak, time-out or slow header walk fails the run (fuzz/run_fuzz.sh lists
# the inputs). Then both builds replay the corpus, and must give the same
# codes and pixels for every input.
set -euo pipefail
cd "$(dirname "$0")/.."
workers=$(nproc)
[ "$workers" -le 8 ] || workers=8
build=build-fuzz
mkdir -p "$build"
log=$build/fuzz.log
: >"$log"
status=0
for run in "decode_fuzzer 100" "decode_fuzzer_bits32 80"; do
  set -- $run
  echo "== $1, $2 s" >>"$log"
  FUZZ_TARGET=$1 BUILD_DIR=$build bash fuzz/run_fuzz.sh "$2" "$workers" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  grep -B2 -A40 -m3 'ERROR: \|runtime error\|deadly signal\|Timeout\|header walk of\|failing inputs' "$log" ||
    tail -80 "$log"
  echo "fuzzing failed ($status); full log: $log"
  exit "$status"
fi
# Per run: its heading, libFuzzer's last status line (executions so far,
# coverage, corpus) and its exit line.
awk '/^== /{if (last) print last; last=""; print} /^#[0-9]/{last=$0} /^INFO: exiting/{if (last) print last; last=""; print}' "$log"

# The 32-bit and the 64-bit bit buffer over the corpus, the seeds and the
# photographs: one line per input (a hash of it, a hash of every code and
# pixel of its decode) from each build, compared.
inputs=$build/fuzz-replay.list
find -L "$build/fuzz-corpus" "$build/fuzz-seeds" tests/data/fuzz $([ -d "$build/fuzz-photos" ] && echo "$build/fuzz-photos") \
  -type f | sort >"$inputs"
for target in decode_fuzzer decode_fuzzer_bits32; do
  rm -f "$build/outcomes-$target"
  BANDJPEG_FUZZ_OUTCOMES=$build/outcomes-$target xargs "$build/fuzz/$target" <"$inputs" >>"$log" 2>&1
  sort -u "$build/outcomes-$target" -o "$build/outcomes-$target"
done
if ! cmp -s "$build/outcomes-decode_fuzzer" "$build/outcomes-decode_fuzzer_bits32"; then
  echo "the 32-bit and the 64-bit bit buffer decode these inputs differently (hash of the input first):"
  diff "$build/outcomes-decode_fuzzer" "$build/outcomes-decode_fuzzer_bits32" | grep "^[<>]" | head -20 || true
  # The inputs those hashes (FNV-1a, 64 bits) stand for.
  diff "$build/outcomes-decode_fuzzer" "$build/outcomes-decode_fuzzer_bits32" | awk '/^[<>]/{print $2}' |
    python3 -c '
import sys
wanted = set(sys.stdin.read().split())
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    h = 0xCBF29CE484222325
    for byte in open(path, "rb").read():
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    if "%016x" % h in wanted:
        print(path)' "$inputs" | head -20 || true
  exit 1
fi
echo "== 32-bit and 64-bit bit buffer: the same codes and pixels for all $(wc -l <"$inputs") inputs"
