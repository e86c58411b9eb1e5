// Forced in (-include) before every decoder source of a fuzzing variant that
// hides processor features from the decoder's choice of inverse DCT and
// colour converters, so that code this machine would never pick gets driven
// too: BANDJPEG_FUZZ_NO_AVX2 leaves the SSE4.1 code, BANDJPEG_FUZZ_SCALAR the
// scalar code (the one an ARM build or an older x86 runs). Inside its own
// expansion the macro's name is the compiler's builtin again.
#ifndef BANDJPEG_FUZZ_CPU_FEATURES_H
#define BANDJPEG_FUZZ_CPU_FEATURES_H

#if defined(BANDJPEG_FUZZ_SCALAR)
#define __builtin_cpu_supports(feature) 0
#elif defined(BANDJPEG_FUZZ_NO_AVX2)
#define __builtin_cpu_supports(feature) \
    (__builtin_strcmp(feature, "avx2") != 0 && __builtin_cpu_supports(feature))
#endif

#endif
