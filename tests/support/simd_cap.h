// The one reader of BANDJPEG_SIMD, for the tests, fuzzing and the benchmark
// (the library itself reads no environment): scalar, sse41 (or sse4.1),
// avx2 or neon caps the instruction set of the scan kernels; unset or empty
// leaves the processor's best. An unknown name stops the program, so that a
// typing slip cannot pass for a run at a lower level.
#ifndef BANDJPEG_TESTS_SIMD_CAP_H
#define BANDJPEG_TESTS_SIMD_CAP_H

#include <cstdio>
#include <cstdlib>

#include "jpeg_image.h"
#include "simd_level.h"

// True, with the level, when BANDJPEG_SIMD names one.
inline bool SimdCapFromEnvironment(SimdLevel* level) {
    const char* text = std::getenv("BANDJPEG_SIMD");
    if (text == nullptr || *text == '\0') return false;
    if (!ParseSimdLevel(text, level)) {
        std::fprintf(stderr, "BANDJPEG_SIMD=%s: expected scalar, sse41, avx2 or neon\n", text);
        std::exit(2);
    }
    return true;
}

// The level the kernels run at under BANDJPEG_SIMD on this processor.
inline SimdLevel SimdLevelInUse() {
    SimdLevel cap;
    return SimdCapFromEnvironment(&cap) ? EffectiveSimdLevel(cap) : DetectedSimdLevel();
}

// Caps a record's kernels by BANDJPEG_SIMD; call before StartJpegImage.
inline void ApplySimdCap(JpegImage* image) {
    SimdLevel cap;
    if (image != nullptr && SimdCapFromEnvironment(&cap)) {
        image->simdCapSet = 1;
        image->simdCap = cap;
    }
}

#endif
