#!/usr/bin/env bash
# CI: about three minutes of fuzzing from the seeds on one corpus: 120 s of
# the decoder as this machine runs it, 30 s capped at SSE4.1 and 30 s at the
# scalar code (BANDJPEG_SIMD). A crash, leak or time-out fails the
# run (fuzz/run_fuzz.sh lists the inputs).
set -euo pipefail
cd "$(dirname "$0")/.."
workers=$(nproc)
[ "$workers" -le 8 ] || workers=8
mkdir -p build-fuzz
log=build-fuzz/fuzz.log
: >"$log"
status=0
for run in "best 120" "sse41 30" "scalar 30"; do
  set -- $run
  simd=$1
  [ "$simd" != best ] || simd=
  echo "== decode_fuzzer, kernels ${1}, $2 s" >>"$log"
  BANDJPEG_SIMD=$simd BUILD_DIR=build-fuzz bash fuzz/run_fuzz.sh "$2" "$workers" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  grep -B2 -A40 -m3 'ERROR: \|runtime error\|deadly signal\|Timeout\|failing inputs' "$log" || tail -80 "$log"
  echo "fuzzing failed ($status); full log: $log"
  exit "$status"
fi
# Per run: its heading, libFuzzer's last status line (executions so far,
# coverage, corpus) and its exit line.
awk '/^== /{if (last) print last; last=""; print} /^#[0-9]/{last=$0} /^INFO: exiting/{if (last) print last; last=""; print}' "$log"
